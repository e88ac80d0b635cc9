"use client";
// "Performance boost": the speed-up mods that fit one instance, ticked and installed in one go.
import { useEffect, useState } from "react";
import { Loader2, Zap } from "lucide-react";
import { useQueryClient } from "@tanstack/react-query";
import { Button } from "@/components/ui/controls";
import { DialogBody, DialogFooter, DialogFrame, DialogHeader } from "@/components/ui/dialog-frame";
import { api, failureText, type BoostResult, type MinecraftInstance, type PerformanceItem } from "@/lib/api";
import { cn } from "@/lib/cn";
import { plural } from "@/lib/instance-forms";
import { contentEffects } from "@/lib/query/content";
import { toast } from "@/lib/stores/toast-store";
import { useGameRuns } from "./instances-context";

const STATUS_LABELS: Record<string, { text: string; className?: string }> = {
  installed: { text: "Installed", className: "text-success" },
  unavailable: { text: "Not available" },
  blocked: { text: "Conflict" },
};

const tickable = (item: PerformanceItem) => item.status === "available" && !!item.project_id;

export function PerformanceBoostDialog({ instance, onClose }: { instance: MinecraftInstance; onClose: () => void }) {
  const qc = useQueryClient();
  const gameRuns = useGameRuns(instance.id);
  const [items, setItems] = useState<PerformanceItem[] | null>(null);
  const [previewError, setPreviewError] = useState<string | null>(null);
  const [ticked, setTicked] = useState<ReadonlySet<string>>(new Set());
  const [installing, setInstalling] = useState(false);
  const [result, setResult] = useState<BoostResult | null>(null);

  useEffect(() => {
    let live = true;
    api.performance.preview(instance.id).then(
      (list) => {
        if (!live) return;
        setItems(list);
        setTicked(new Set(list.filter(tickable).map((i) => i.project_id!)));
      },
      (e) => {
        if (live) setPreviewError(failureText(e, "Couldn't check Modrinth."));
      },
    );
    return () => {
      live = false;
    };
  }, [instance.id]);

  const toggle = (id: string) =>
    setTicked((t) => {
      const next = new Set(t);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const install = async () => {
    setInstalling(true);
    try {
      const outcome = await api.performance.apply(instance.id, [...ticked]);
      setResult(outcome);
      await contentEffects.changed(qc, instance.id);
      if (outcome.failed.length === 0 && outcome.installed.length > 0) {
        toast.success(`Installed ${outcome.installed.length} performance mods.`);
      }
    } catch (e) {
      toast.error(failureText(e, "Couldn't install the mods."));
    } finally {
      setInstalling(false);
    }
  };

  // "Nothing new" is only true when every lookup answered; a failed one leaves the question open.
  const lookupFailed = items !== null && items.some((i) => i.lookup_failed);
  const noneAvailable = items !== null && items.length > 0 && !items.some((i) => i.status === "available");
  const nothingNew = noneAvailable && !lookupFailed;
  return (
    <DialogFrame
      layer="instance"
      escape={installing ? "hold" : "close"}
      backdropCloses={!installing}
      onClose={onClose}
      className="w-[560px]"
    >
      <DialogHeader
        title={
          <span className="flex items-center gap-2">
            <Zap size={18} className="text-accent" aria-hidden />
            Performance boost
          </span>
        }
        onClose={onClose}
        closeDisabled={installing}
      />
      <DialogBody>
        <p className="text-muted">
          Speed-up mods for {instance.name} ({instance.loader} {instance.minecraft_version}), from Modrinth.
        </p>
        {result ? (
          <div className="flex flex-col gap-2" data-testid="boost-result">
            {result.installed.length > 0 && (
              <div className="rounded-xl border border-success/40 bg-success/10 p-3">
                <p className="font-semibold text-success">Installed {plural(result.installed.length, "mod", "mods")}</p>
                <p className="text-xs">{result.installed.join(", ")}</p>
              </div>
            )}
            {result.failed.map((f) => (
              <div key={f.name} className="rounded-xl border border-danger/40 bg-danger/10 p-3 text-danger">
                <span className="font-semibold">{f.name}:</span> {f.reason}
              </div>
            ))}
            {result.installed.length > 0 ? (
              <p className="text-xs text-muted">
                {gameRuns ? "Restart the game to use them." : "They load the next time you play."}
              </p>
            ) : (
              result.failed.length === 0 && (
                <p className="text-muted">
                  Nothing was installed: the chosen mods can no longer be added to this instance (it may have them
                  already).
                </p>
              )
            )}
          </div>
        ) : previewError ? (
          <p className="text-danger">{previewError}</p>
        ) : items === null ? (
          <p className="flex items-center gap-2 text-muted">
            <Loader2 size={16} className="animate-spin" aria-hidden /> Checking what fits this instance...
          </p>
        ) : (
          <>
            <ul className="flex flex-col gap-2">
              {items.map((item) => {
                const canTick = tickable(item);
                const on = canTick && ticked.has(item.project_id!);
                const label = STATUS_LABELS[item.status];
                return (
                  <li
                    key={item.slug}
                    className={cn(
                      "flex items-center gap-3 rounded-xl border border-border p-3",
                      on && "border-accent/60 bg-accent/10",
                      !canTick && "opacity-60",
                    )}
                  >
                    {item.icon_url ? (
                      <img src={item.icon_url} alt="" className="h-9 w-9 rounded-lg" />
                    ) : (
                      <span className="flex h-9 w-9 items-center justify-center rounded-lg bg-white/5">
                        <Zap size={16} aria-hidden />
                      </span>
                    )}
                    <div className="min-w-0 flex-1">
                      <p className="font-semibold">{item.name}</p>
                      <p className="text-xs text-muted">{item.note || item.why}</p>
                    </div>
                    {canTick ? (
                      <input
                        type="checkbox"
                        aria-label={item.name}
                        checked={on}
                        disabled={installing}
                        onChange={() => toggle(item.project_id!)}
                      />
                    ) : (
                      <span className={cn("text-xs font-semibold", label?.className)}>{label?.text ?? item.status}</span>
                    )}
                  </li>
                );
              })}
            </ul>
            {nothingNew && <p className="text-muted">Nothing new to add. This instance already has everything that fits.</p>}
            {noneAvailable && lookupFailed && (
              <p className="text-muted">Nothing can be installed right now. The notes above say why.</p>
            )}
          </>
        )}
      </DialogBody>
      <DialogFooter>
        {result ? (
          <Button onClick={onClose}>Done</Button>
        ) : (
          <>
            <Button variant="ghost" disabled={installing} onClick={onClose}>
              Cancel
            </Button>
            <Button disabled={installing || ticked.size === 0} onClick={() => void install()}>
              {installing ? (
                <>
                  <Loader2 size={14} className="animate-spin" aria-hidden /> Installing...
                </>
              ) : (
                `Install ${plural(ticked.size, "mod", "mods")}`
              )}
            </Button>
          </>
        )}
      </DialogFooter>
    </DialogFrame>
  );
}
