"use client";
// Every Play button of the pages: the pre-launch check, then the launch. A failed launch asks whether the
// instance is ready at all and offers the repair when it is not.
import dynamic from "next/dynamic";
import { useState } from "react";
import type { MinecraftInstance, ValidationReport } from "@/lib/api";
import { api, failureText } from "@/lib/api";
import { Button } from "@/components/ui/controls";
import { updatedToast } from "@/lib/launch-rules";
import { useApplyAllModUpdates, useFixInstance } from "@/lib/query/launch";
import { launchAttempts } from "@/lib/stores/launch-store";
import { toast } from "@/lib/stores/toast-store";

// Loaded when first shown, not with the page.
const SmartLaunchDialog = dynamic(
  () => import("./smart-launch-dialog").then((m) => m.SmartLaunchDialog),
  { ssr: false },
);
const ValidationProblemsDialog = dynamic(
  () => import("./validation-problems-dialog").then((m) => m.ValidationProblemsDialog),
  { ssr: false },
);

export interface LaunchButtonProps {
  instance: MinecraftInstance;
  targetServer?: string;
  label?: string;
  size?: "sm" | "md" | "lg";
  variant?: "primary" | "ghost" | "danger";
  onLaunchStart?: () => void;
}

export function LaunchButton({ instance, targetServer, label = "Play", size, variant, onLaunchStart }: LaunchButtonProps) {
  const updates = useApplyAllModUpdates(instance.id);
  const fixInstance = useFixInstance(instance.id);
  const [busy, setBusy] = useState(false);
  const [stage, setStage] = useState<"launching" | "updating">("launching");
  const [fixing, setFixing] = useState(false);
  const [checking, setChecking] = useState(false);
  const [problems, setProblems] = useState<ValidationReport | null>(null);
  const [error, setError] = useState<string | null>(null);
  const id = instance.id;

  // Installs whatever is missing first, which can take minutes: no time limit on this call. The console
  // follows it (it opens on Play, over this button) until the game starts or the launch fails.
  const launch = async () => {
    launchAttempts.begin(id);
    try {
      await api.launch.launch(id, targetServer ?? null);
      launchAttempts.clear(id);
    } catch (e) {
      launchAttempts.fail(id, failureText(e, "Couldn't launch."));
      throw e;
    }
  };

  const launchFromCheck = async () => {
    setChecking(false);
    onLaunchStart?.();
    setError(null);
    setBusy(true);
    try {
      if (instance.auto_update_content) {
        setStage("updating");
        try {
          const n = (await updates.mutateAsync())?.updated?.length ?? 0;
          if (n > 0) toast.success(updatedToast(n));
        } catch {
          // A failed update never stops the launch.
        }
        setStage("launching");
      }
      try {
        await launch();
      } catch (launchError) {
        const message = failureText(launchError, "Couldn't launch.");
        try {
          const report = (await api.instances.validate(id)) as ValidationReport;
          if (report.ready) setError(message);
          else setProblems(report);
        } catch {
          setError(message);
        }
      }
    } finally {
      setBusy(false);
    }
  };

  const launchDirect = async () => {
    setBusy(true);
    setError(null);
    try {
      await launch();
      setProblems(null);
    } catch (e) {
      setError(failureText(e, "Couldn't launch."));
    } finally {
      setBusy(false);
    }
  };

  const repair = async () => {
    setFixing(true);
    try {
      const report = await fixInstance.mutateAsync();
      setProblems(report);
      if (report.ready) {
        setProblems(null);
        void launchDirect();
      }
    } catch (e) {
      setError(failureText(e, "Couldn't repair this instance."));
    } finally {
      setFixing(false);
    }
  };

  const text = busy ? (stage === "updating" ? "Updating..." : "Checking...") : label;

  return (
    <div className="inline-flex flex-col items-start gap-1">
      <Button size={size} variant={variant} disabled={busy} onClick={() => setChecking(true)}>
        {text}
      </Button>
      {error && (
        <p role="alert" className="max-w-xs text-xs text-danger">
          {error}
        </p>
      )}
      {checking && (
        <SmartLaunchDialog instanceId={id} onClose={() => setChecking(false)} onLaunch={() => void launchFromCheck()} />
      )}
      {problems && (
        <ValidationProblemsDialog
          report={problems}
          fixing={fixing}
          onFix={() => void repair()}
          onLaunchAnyway={() => {
            setProblems(null);
            void launchDirect();
          }}
          onClose={() => setProblems(null)}
        />
      )}
    </div>
  );
}
