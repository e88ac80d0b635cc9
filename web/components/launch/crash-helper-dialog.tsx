"use client";
// Why the last game session of an instance ended badly: the native crash analysis with its fixes, and sharing
// the log. Drawn over the whole window; Escape or a press outside the box closes it.
import { useState } from "react";
import { BriefcaseMedical, CircleCheck, ExternalLink, Loader2, Share2, Terminal, Wrench } from "lucide-react";
import { Button } from "@/components/ui/controls";
import { DialogBody, DialogFooter, DialogFrame, DialogHeader } from "@/components/ui/dialog-frame";
import { failureText, type FixAction } from "@/lib/api";
import { getHost } from "@/lib/bridge/host";
import { crashHeading } from "@/lib/crash-heading";
import { isWebAddress } from "@/lib/launch-rules";
import { useApplyCrashFix, useCrashAnalysis, useShareLog } from "@/lib/query/launch";
import { toast } from "@/lib/stores/toast-store";
import { InstanceConsole } from "./instance-console";

export function CrashHelperDialog({
  instanceId,
  instanceName,
  onClose,
}: {
  instanceId: string;
  instanceName: string;
  onClose: () => void;
}) {
  const crashAnalysis = useCrashAnalysis(instanceId);
  const analysis = crashAnalysis.data ?? null;
  const error = crashAnalysis.error ? failureText(crashAnalysis.error, "Couldn't read the log.") : null;
  const applyFix = useApplyCrashFix(instanceId);
  const [applying, setApplying] = useState<string | null>(null);
  const [applied, setApplied] = useState<Record<string, string>>({});
  const { share, sharing } = useShareLog(instanceId);
  // The console shows in the helper's place while the log is viewed.
  const [viewingLog, setViewingLog] = useState(false);

  const runFix = async (key: string, action: FixAction) => {
    if (action.type === "open_url") {
      if (!isWebAddress(action.url)) toast.error("Couldn't open the link.");
      else getHost().shell.open(action.url).catch(() => toast.error("Couldn't open the link."));
      return;
    }
    setApplying(key);
    try {
      const sentence = await applyFix.mutateAsync(action);
      toast.success(sentence);
      setApplied((a) => ({ ...a, [key]: sentence }));
    } catch (e) {
      toast.error(failureText(e, "That fix didn't work."));
    } finally {
      setApplying(null);
    }
  };

  const { title, sub } = crashHeading(instanceName, analysis, error);
  const anyFix = analysis?.issues.some((i) => i.fixes.length > 0) ?? false;
  const nothingToShare = analysis !== null && !analysis.has_log && !analysis.crash_report_path;

  if (viewingLog) {
    return <InstanceConsole instanceId={instanceId} instanceName={instanceName} onClose={() => setViewingLog(false)} />;
  }

  // It opens unasked when a game crashes: the box itself takes the focus, not its first button.
  return (
    <DialogFrame
      layer="crash"
      label={`${instanceName} crash helper`}
      escape="close"
      backdropCloses
      onClose={onClose}
      focus="dialog"
      className="w-[560px]"
    >
      <DialogHeader
        icon={
          <span className="flex h-10 w-10 shrink-0 items-center justify-center rounded-xl bg-danger/15 text-danger">
            <BriefcaseMedical size={20} />
          </span>
        }
        title={title}
        subtitle={sub}
        onClose={onClose}
      />
      <DialogBody className="gap-3">
        {error && <p className="text-danger">{error}</p>}
        {!analysis && !error && (
          <p className="flex items-center gap-2 text-muted">
            <Loader2 size={16} className="animate-spin" /> Looking for the cause...
          </p>
        )}
        {analysis && analysis.issues.length === 0 && (
          <p className="flex items-center gap-2">
            <CircleCheck size={16} className="text-success" /> No problems found in the last session.
          </p>
        )}
        {analysis?.issues.map((issue, i) => (
          <div key={i} className="rounded-xl border border-border bg-white/[0.03] p-4">
            <h3 className="font-semibold">{issue.title}</h3>
            <p className="mt-1 text-muted">{issue.detail}</p>
            {issue.fixes.length > 0 && (
              <div className="mt-3 flex flex-wrap gap-2">
                {issue.fixes.map((fix, j) => {
                  const key = `${i}:${j}`;
                  const done = key in applied;
                  const Icon = done
                    ? CircleCheck
                    : applying === key
                      ? Loader2
                      : fix.action.type === "open_url"
                        ? ExternalLink
                        : Wrench;
                  return (
                    <Button
                      key={key}
                      size="sm"
                      variant={j === 0 && !done ? "primary" : "ghost"}
                      disabled={applying !== null || done}
                      onClick={() => runFix(key, fix.action)}
                    >
                      <Icon size={14} className={applying === key ? "animate-spin" : undefined} />
                      {done ? "Done" : fix.label}
                    </Button>
                  );
                })}
              </div>
            )}
          </div>
        ))}
        {Object.keys(applied).length > 0 && (
          <p className="text-success">Fixed. Launch the game again to check it works.</p>
        )}
        {analysis?.summary && (
          <details className="rounded-xl border border-border p-3">
            <summary className="cursor-pointer text-muted">Technical details</summary>
            <pre className="mt-2 whitespace-pre-wrap text-xs">{analysis.summary}</pre>
            {analysis.crash_report_path && <p className="mt-2 break-all text-xs text-muted">{analysis.crash_report_path}</p>}
          </details>
        )}
      </DialogBody>
      <DialogFooter className="gap-3 p-5">
        <span className="flex-1 text-xs text-muted">Still stuck? Share the log in the Tolvar Discord.</span>
        <Button size="sm" variant="ghost" onClick={() => setViewingLog(true)}>
          <Terminal size={14} /> View log
        </Button>
        <Button size="sm" variant={anyFix ? "ghost" : "primary"} disabled={sharing || nothingToShare} onClick={share}>
          {sharing ? <Loader2 size={14} className="animate-spin" /> : <Share2 size={14} />}
          {sharing ? "Uploading..." : "Share log"}
        </Button>
      </DialogFooter>
    </DialogFrame>
  );
}
