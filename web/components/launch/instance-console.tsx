"use client";
// The game console of one instance: the captured log, then every new line in batches, the process figures
// while it runs, and copy, clear, share, stop and the crash helper.
import { memo, useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type RefObject } from "react";
import { ArrowDown, BriefcaseMedical, Copy, Loader2, Share2, Square, Terminal, Trash2, X } from "lucide-react";
import { Badge, Button } from "@/components/ui/controls";
import { DialogFrame, DialogTitle } from "@/components/ui/dialog-frame";
import { api } from "@/lib/api";
import { getHost } from "@/lib/bridge/host";
import { cn } from "@/lib/cn";
import { LineStore, openConsoleFeed } from "@/lib/console-stream";
import { ROW_PX, toneOf, visibleRange, type ConsoleLine, type Tone } from "@/lib/launch-rules";
import { useProcessStats, useRunningInstances, useShareLog } from "@/lib/query/launch";
import { toast } from "@/lib/stores/toast-store";
import { CrashHelperDialog } from "./crash-helper-dialog";
import { LaunchStatus, useLaunchAttempt } from "./launch-status";

export interface InstanceConsoleProps {
  instanceId: string;
  instanceName: string;
  onClose: () => void;
}

const TONE_CLASS: Record<Tone, string> = { danger: "text-danger", warning: "text-warning", normal: "text-foreground/90" };
const FOLLOW_SLACK_PX = 24;

const Row = memo(function Row({ line }: { line: ConsoleLine }) {
  const tone = toneOf(line.line, line.stream);
  return (
    <div data-tone={tone} className={cn("h-5 whitespace-pre", TONE_CLASS[tone])}>
      {line.line}
    </div>
  );
});

// The rows in view and a margin. Rows are keyed by their place in the window, so a batch that scrolls every
// row out changes their text instead of replacing the elements.
const Rows = memo(function Rows({
  store,
  follow,
  top,
  height,
  outputRef,
  scrolledForRef,
}: {
  store: LineStore;
  follow: boolean;
  top: number;
  height: number;
  outputRef: RefObject<HTMLDivElement | null>;
  scrolledForRef: RefObject<number>;
}) {
  const lines = useSyncExternalStore(store.subscribe, store.lines, store.lines);
  const listHeight = lines.length * ROW_PX;

  // Following keeps the output at its end. Only a change of the list's height moves it: a full list taking a
  // batch keeps its height, so such a commit reads no layout.
  useLayoutEffect(() => {
    const el = outputRef.current;
    if (!el || !follow || scrolledForRef.current === listHeight) return;
    scrolledForRef.current = listHeight;
    el.scrollTop = el.scrollHeight;
  }, [follow, listHeight, outputRef, scrolledForRef]);
  useLayoutEffect(
    () => () => {
      scrolledForRef.current = -1;
    },
    [scrolledForRef],
  );

  // While following, the view is the end of the list, whatever the last scroll position was.
  const [first, last] = visibleRange(lines.length, follow ? listHeight - height : top, height);
  const shown = [];
  for (let i = first; i < last; i++) shown.push(<Row key={i - first} line={lines[i]} />);
  return (
    <div className="relative" style={{ height: listHeight }}>
      <div className="absolute inset-x-0" style={{ top: first * ROW_PX }}>
        {shown}
      </div>
    </div>
  );
});

export function InstanceConsole({ instanceId, instanceName, onClose }: InstanceConsoleProps) {
  const [store] = useState(() => new LineStore());
  const empty = useSyncExternalStore(store.subscribe, store.isEmpty, store.isEmpty);
  const [follow, setFollow] = useState(true);
  const [crashHelper, setCrashHelper] = useState(false);
  const running = useRunningInstances().has(instanceId);
  const attempt = useLaunchAttempt(instanceId);
  const preparing = !running && attempt?.phase === "preparing";
  const stats = useProcessStats(instanceId, running);
  const { share, sharing } = useShareLog(instanceId);
  const output = useRef<HTMLDivElement>(null);
  // The list height the output was last scrolled to the end for (-1: none since following began).
  const scrolledFor = useRef(-1);
  const [view, setViewState] = useState({ top: 0, height: 0 });
  const setView = (next: { top: number; height: number }) =>
    setViewState((v) => (v.top === next.top && v.height === next.height ? v : next));

  useEffect(() => {
    const host = getHost();
    return openConsoleFeed(instanceId, store, {
      listen: <T,>(name: string, handler: (payload: T) => void) => host.listen<T>(name, (e) => handler(e.payload)),
      getLog: (id) => api.launch.getLog(id),
    });
  }, [instanceId, store]);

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
    const atEnd = el.scrollHeight - el.scrollTop - el.clientHeight < FOLLOW_SLACK_PX;
    if (!atEnd) scrolledFor.current = -1;
    setFollow(atEnd);
  };

  const copy = () => {
    getHost()
      .clipboard.writeText(
        store
          .lines()
          .map((l) => l.line)
          .join("\n"),
      )
      .then(
        () => toast.success("Log copied to clipboard."),
        () => toast.error("Couldn't copy the log."),
      );
  };

  const stop = () => {
    api.launch.kill(instanceId).catch(() => toast.error("Couldn't stop this instance."));
  };

  return (
    <DialogFrame layer="instance" className="h-[80vh] w-[min(960px,100%)]">
      <header className="flex items-center gap-3 border-b border-border px-5 py-4">
        <Terminal size={18} className="text-accent" />
        <DialogTitle className="min-w-0 truncate font-bold">{instanceName} — Console</DialogTitle>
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
          <Rows
            store={store}
            follow={follow}
            top={view.top}
            height={view.height}
            outputRef={output}
            scrolledForRef={scrolledFor}
          />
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
        <Button size="sm" variant="ghost" disabled={empty} onClick={() => store.update(() => [])}>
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
    </DialogFrame>
  );
}
