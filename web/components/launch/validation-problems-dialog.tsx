"use client";
// What keeps an instance from starting, with the automatic repair.
import { Loader2, Wrench } from "lucide-react";
import { Button } from "@/components/ui/controls";
import { DialogBody, DialogFooter, DialogFrame, DialogHeader } from "@/components/ui/dialog-frame";
import type { ValidationReport } from "@/lib/api";
import { cn } from "@/lib/cn";
import { isBlocking } from "@/lib/launch-rules";

export function ValidationProblemsDialog({
  report,
  fixing,
  onFix,
  onLaunchAnyway,
  onClose,
}: {
  report: ValidationReport;
  fixing: boolean;
  onFix: () => void;
  onLaunchAnyway: () => void;
  onClose: () => void;
}) {
  const blocking = isBlocking(report);
  const title = `${report.issues.length} problem(s) found`;
  return (
    <DialogFrame layer="launch" className="w-[520px]">
      <DialogHeader title={title} />
      <DialogBody className="gap-3">
        <ol className="flex flex-col gap-1">
          {report.issues.map((issue, i) => (
            <li key={i} className={issue.severity === "error" ? "text-danger" : "text-warning"}>
              {i + 1}. {issue.message}
            </li>
          ))}
        </ol>
        {blocking && (
          <p className="text-muted">
            This instance can&apos;t launch until these are fixed — connect to the internet and try Fix Automatically.
          </p>
        )}
      </DialogBody>
      <DialogFooter className="gap-3 p-5">
        <Button variant="ghost" onClick={onClose}>
          Back
        </Button>
        {!blocking && (
          <Button variant="ghost" onClick={onLaunchAnyway}>
            Launch anyway
          </Button>
        )}
        <Button disabled={fixing} onClick={onFix} className={cn(fixing && "cursor-wait")}>
          {fixing ? <Loader2 size={14} className="animate-spin" /> : <Wrench size={14} />}
          {fixing ? "Fixing..." : "Fix automatically"}
        </Button>
      </DialogFooter>
    </DialogFrame>
  );
}
