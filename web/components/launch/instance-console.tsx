"use client";
// The game console of one instance: the captured log, then every new line in batches, the process figures
// while it runs, and copy, clear, share, stop and the crash helper.
import { memo, useEffect, useLayoutEffect, useRef, useState } from "react";
import { ArrowDown, BriefcaseMedical, Copy, Loader2, Share2, Square, Terminal, Trash2, X } from "lucide-react";
import { Badge, Button } from "@/components/ui/controls";
import { api, type LogLine } from "@/lib/api";
import { getHost } from "@/lib/bridge/host";
import { cn } from "@/lib/cn";
import { LineBatcher } from "@/lib/console-stream";
import { appendCapped, ROW_PX, toConsoleLine, visibleRange, type ConsoleLine, type Tone } from "@/lib/launch-rules";
import { useProcessStats, useRunningInstances, useShareLog } from "@/lib/query/launch";
import { toast } from "@/lib/stores/toast-store";
import { CrashHelperDialog } from "./crash-helper-dialog";
import { LaunchStatus, useLaunchAttempt } from "./launch-status";
import { Modal } from "./modal";

export interface InstanceConsoleProps {
  instanceId: string;
  instanceName: string;
  onClose: () => void;
}

const TONE_CLASS: Record<Tone, string> = { danger: "text-danger", warning: "text-warning", normal: "text-foreground/90" };
const FOLLOW_SLACK_PX = 24;


const Row = memo(function Row({ line }: { line: ConsoleLine }) {
  return (
    <div data-tone={line.tone} className={cn("h-5 whitespace-pre", TONE_CLASS[line.tone])}>
      {line.line}
    </div>
  );
});


export function InstanceConsole({ instanceId, instanceName, onClose }: InstanceConsoleProps) {
  const [lines, setLines] = useState<ConsoleLine[]>([]);
  const [follow, setFollow] = useState(true);
  const [crashHelper, setCrashHelper] = useState(false);
  const running = useRunningInstances().has(instanceId);
  const attempt = useLaunchAttempt(instanceId);
  const preparing = !running && attempt?.phase === "preparing";
  const stats = useProcessStats(instanceId, running);
  const { share, sharing } = useShareLog(instanceId);
  const output = useRef<HTMLDivElement>(null);
  const [view, setViewState] = useState({ top: 0, height: 0 });
  const setView = (next: { top: number; height: number }) =>
    setViewState((v) => (v.top === next.top && v.height === next.height ? v : next));

  useEffect(() => {
    let live = true;
    const batcher = new LineBatcher((apply) => setLines(apply));
    const unlisten: Array<() => void> = [];
    const host = getHost();
    const subscribe = <T,>(name: string, handler: (payload: T) => void) =>
      host
        .listen<T>(name, (e) => {
          if (live) handler(e.payload);
        })
        .then(
          (u) => (live ? unlisten.push(u) : u()),
          () => undefined,
        );
    api.launch.getLog(instanceId).then(
      (captured) => {
        if (live) setLines(appendCapped([], captured.map(toConsoleLine)));
      },
      () => undefined,
    );
    subscribe<LogLine & { instance_id: string }>("launch://log", (e) => {
      if (e.instance_id === instanceId) batcher.push(e);
    });
    subscribe<{ instance_id: string }>("launch://started", (e) => {
      if (e.instance_id !== instanceId) return;
      batcher.clear();
      setLines([]);
    });
    return () => {
      live = false;
      batcher.cancel();
      unlisten.forEach((u) => u());
    };
  }, [instanceId]);

  useLayoutEffect(() => {
    const el = output.current;
    if (!el) return;
    if (follow) el.scrollTop = el.scrollHeight;
    setView({ top: el.scrollTop, height: el.clientHeight });
  }, [lines, follow]);

  useEffect(() => {
    const el = output.current;
    if (!el) return;
    const observer = new ResizeObserver(() => setView({ top: el.scrollTop, height: el.clientHeight }));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const onScroll = () => {
    const el = output.current;
    if (!el) return;
    setView({ top: el.scrollTop, height: el.clientHeight });
    setFollow(el.scrollHeight - el.scrollTop - el.clientHeight < FOLLOW_SLACK_PX);
  };

  const copy = () => {
    getHost()
      .clipboard.writeText(lines.map((l) => l.line).join("\n"))
      .then(
        () => toast.success("Log copied to clipboard."),
        () => toast.error("Couldn't copy the log."),
      );
  };

  const stop = () => {
    api.launch.kill(instanceId).catch(() => toast.error("Couldn't stop this instance."));
  };

  const empty = lines.length === 0;
  const [first, last] = visibleRange(lines.length, view.top, view.height);

  return (
    <Modal label={`${instanceName} — Console`} layer="z-[100]" className="h-[80vh] w-[min(960px,100%)]">
      <header className="flex items-center gap-3 border-b border-border px-5 py-4">
        <Terminal size={18} className="text-accent" />
        <h2 className="min-w-0 truncate font-bold">{instanceName} — Console</h2>
        <Badge
          className={
            running
              ? "bg-success/15 text-success"
              : preparing
                ? "bg-accent/15 text-accent"
                : attempt?.phase === "failed"
                  ? "bg-danger/15 text-danger"
                  : "bg-white/10 text-muted"
          }
        >
          {running ? "Running" : preparing ? "Starting" : attempt?.phase === "failed" ? "Launch failed" : "Not running"}
        </Badge>
        {running && stats && (
          <span className="text-xs text-muted tabular-nums" data-testid="process-stats">
            {Math.round(stats.cpu_percent)}% CPU · {stats.memory_mb.toLocaleString()} MB
          </span>
        )}
        <span className="flex-1" />
        <button type="button" aria-label="Close console" onClick={onClose} className="text-muted hover:text-foreground">
          <X size={18} />
        </button>
      </header>
      {attempt && !running && <LaunchStatus instanceId={instanceId} attempt={attempt} />}
      <div
        ref={output}
        onScroll={onScroll}
        role="log"
        aria-label="Console output"
        tabIndex={0}
        className="min-h-0 flex-1 overflow-auto bg-black/40 px-5 py-3 font-mono text-xs leading-5 [contain:strict]"
      >
        {empty ? (
          !attempt && (
            <p className="text-muted">No console output yet — this instance hasn&apos;t been launched this session.</p>
          )
        ) : (
          <div className="relative" style={{ height: lines.length * ROW_PX }}>
            <div className="absolute inset-x-0" style={{ top: first * ROW_PX }}>
              {lines.slice(first, last).map((l) => (
                <Row key={l.id} line={l} />
              ))}
            </div>
          </div>
        )}
      </div>
      <footer className="flex flex-wrap items-center gap-2 border-t border-border px-5 py-3">
        {!running && !empty && (
          <Button size="sm" variant="ghost" onClick={() => setCrashHelper(true)}>
            <BriefcaseMedical size={14} /> Find the problem
          </Button>
        )}
        <Button size="sm" variant="ghost" disabled={empty || sharing} onClick={share}>
          {sharing ? <Loader2 size={14} className="animate-spin" /> : <Share2 size={14} />}
          {sharing ? "Uploading..." : "Share log"}
        </Button>
        {!follow && (
          <Button size="sm" variant="ghost" onClick={() => setFollow(true)}>
            <ArrowDown size={14} /> Jump to bottom
          </Button>
        )}
        <span className="flex-1" />
        <Button size="sm" variant="ghost" disabled={empty} onClick={() => setLines([])}>
          <Trash2 size={14} /> Clear
        </Button>
        <Button size="sm" variant="ghost" disabled={empty} onClick={copy}>
          <Copy size={14} /> Copy
        </Button>
        {running && (
          <Button size="sm" variant="danger" onClick={stop}>
            <Square size={14} /> Stop
          </Button>
        )}
      </footer>
      {crashHelper && (
        <CrashHelperDialog instanceId={instanceId} instanceName={instanceName} onClose={() => setCrashHelper(false)} />
      )}
    </Modal>
  );
}
