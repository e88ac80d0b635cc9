"use client";
// "Evolve <name>": pick a target version and loader, read the migration plan, run it and show the report.
import { useState, type ReactNode } from "react";
import { ArrowRight, Check, CircleHelp, Loader2, RefreshCw, X } from "lucide-react";
import { Badge, Button } from "@/components/ui/controls";
import { DialogBody, DialogFooter, DialogFrame, DialogHeader, ErrorLine } from "@/components/ui/dialog-frame";
import {
  api,
  failureText,
  type ContentMigration,
  type MigrationPlan,
  type MigrationReport,
  type MinecraftInstance,
} from "@/lib/api";
import { cn } from "@/lib/cn";
import { loaderLabel } from "@/lib/instance-forms";
import { useExecuteMigration } from "@/lib/query/instances";
import { GameVersionPicker, useLoaderAvailability, type GameVersionChoice } from "./game-version-picker";
import { useGameRuns } from "./instances-context";

type Step = "version" | "plan" | "executing" | "report";

const STATUS_MARKS: Record<ContentMigration["status"], { icon: typeof Check; className: string; label: string }> = {
  compatible: { icon: Check, className: "text-success", label: "Compatible" },
  updateavailable: { icon: RefreshCw, className: "text-accent", label: "Update available" },
  downgradeavailable: { icon: RefreshCw, className: "text-warning", label: "Downgrade available" },
  incompatible: { icon: X, className: "text-danger", label: "Incompatible" },
  unknown: { icon: CircleHelp, className: "text-muted", label: "Unknown" },
};

export function MigrationItemRow({ item }: { item: ContentMigration }) {
  const mark = STATUS_MARKS[item.status] ?? STATUS_MARKS.unknown;
  const Icon = mark.icon;
  let right: ReactNode;
  if (item.status === "compatible") right = item.current_version_number;
  else if (item.status === "updateavailable" || item.status === "downgradeavailable")
    right = `${item.current_version_number ?? ""} → ${item.resolved_version_number ?? ""}`;
  else if (item.status === "incompatible") right = <span className="text-danger">Will be disabled</span>;
  else right = item.reason || "Unknown";
  return (
    <li className="flex items-center gap-2 py-1">
      <Icon size={14} className={mark.className} aria-label={mark.label} />
      <span className="min-w-0 flex-1 truncate">{item.name}</span>
      <span className="shrink-0 text-xs text-muted">{right}</span>
    </li>
  );
}

function ReportView({ report }: { report: MigrationReport }) {
  return (
    <div className="flex flex-col gap-3" data-testid="migration-report">
      <p className="text-base font-semibold">Migration complete</p>
      <div className="grid grid-cols-2 gap-3">
        <div className="rounded-xl border border-border p-3">
          <p className="mb-1 font-semibold">Mods</p>
          <p>{report.mods_unchanged} unchanged</p>
          <p>{report.mods_updated} updated</p>
          <p>{report.mods_disabled} disabled</p>
          <p>{report.mods_unknown} unknown</p>
        </div>
        <div className="rounded-xl border border-border p-3">
          <p className="mb-1 font-semibold">Content</p>
          <p>{report.resourcepacks_compatible} resource packs compatible</p>
          <p>{report.shaders_compatible} shaders compatible</p>
          <p>{report.worlds_preserved} worlds preserved</p>
        </div>
      </div>
      <p className="text-xs text-muted">
        A full snapshot was taken before this migration — open Version History from this instance to roll back if
        anything looks wrong.
      </p>
    </div>
  );
}

export function EvolveDialog({ instance, onClose }: { instance: MinecraftInstance; onClose: () => void }) {
  const [step, setStep] = useState<Step>("version");
  const [choice, setChoice] = useState<GameVersionChoice>({
    gameVersion: "",
    loader: instance.loader,
    loaderVersion: null,
  });
  const { gameVersion: target, loader, loaderVersion } = choice;
  const available = useLoaderAvailability(choice);
  const [scanning, setScanning] = useState(false);
  const [plan, setPlan] = useState<MigrationPlan | null>(null);
  const [accepted, setAccepted] = useState(false);
  const [report, setReport] = useState<MigrationReport | null>(null);
  const [error, setError] = useState<string | null>(null);
  const execute = useExecuteMigration(instance.id);
  const gameRuns = useGameRuns(instance.id);

  const scan = async () => {
    setError(null);
    setScanning(true);
    try {
      const next = await api.evolution.scan(instance.id, target, loader, loader === "vanilla" ? null : loaderVersion);
      setPlan(next);
      setAccepted(false);
      setStep("plan");
    } catch (e) {
      setError(failureText(e, "Couldn't scan compatibility."));
    } finally {
      setScanning(false);
    }
  };

  const migrate = async () => {
    if (!plan) return;
    setStep("executing");
    setError(null);
    try {
      setReport(await execute.mutateAsync(plan));
      setStep("report");
    } catch (e) {
      setError(
        failureText(
          e,
          "Migration failed. Your original instance was snapshotted before any changes and hasn't been left in a broken state.",
        ),
      );
      setStep("plan");
    }
  };

  const sections = plan
    ? ([
        ["Mods", plan.mods],
        ["Resource Packs", plan.resourcepacks],
        ["Shaders", plan.shaders],
      ] as const)
    : [];
  const warnings = plan?.world_warnings ?? [];
  const current =
    `Current: Minecraft ${instance.minecraft_version}` +
    (instance.loader !== "vanilla" ? ` · ${loaderLabel(instance.loader)} ${instance.loader_version ?? ""}` : "");

  return (
    <DialogFrame layer="instance" escape="hold" className="w-[600px]">
      <DialogHeader title={`Evolve ${instance.name}`} onClose={onClose} />
      <div className="px-5 pt-3 empty:hidden">
        <ErrorLine text={error} />
      </div>
      {step === "version" && (
        <>
          <DialogBody>
            <p className="text-muted">{current.trimEnd()}</p>
            <GameVersionPicker
              value={choice}
              onChange={setChoice}
              versionLabel="Target Minecraft version"
              loaderFieldLabel="Target loader"
              loaderName={loaderLabel}
            />
          </DialogBody>
          <DialogFooter>
            <Button variant="ghost" onClick={onClose}>
              Cancel
            </Button>
            <Button disabled={!target || !available.ready || scanning} onClick={() => void scan()}>
              {scanning ? "Scanning..." : "Scan Compatibility"}
            </Button>
          </DialogFooter>
        </>
      )}
      {step === "plan" && plan && (
        <>
          <DialogBody>
            <div className="flex items-center gap-2">
              <Badge className="bg-white/10 text-sm">{plan.source_version}</Badge>
              <ArrowRight size={14} aria-hidden />
              <Badge className="bg-accent/20 text-sm text-accent">{plan.target_version}</Badge>
            </div>
            {warnings.length > 0 && (
              <div className="flex flex-col gap-2 rounded-xl border border-warning/40 bg-warning/10 p-3">
                <p className="font-semibold text-warning">World version warning</p>
                {warnings.map((w) => (
                  <p key={w.folder_name} className="text-xs">
                    {w.display_name} was last opened with Minecraft {w.last_version}. Opening it in{" "}
                    {plan.target_version} may permanently damage or corrupt it. Worlds are never touched by this
                    migration, but back this one up before opening it afterward.
                  </p>
                ))}
                <label className="flex items-center gap-2 text-xs font-semibold">
                  <input type="checkbox" checked={accepted} onChange={(e) => setAccepted(e.target.checked)} />I
                  understand the risk and want to continue
                </label>
              </div>
            )}
            {sections.map(([label, items]) =>
              items.length === 0 ? null : (
                <section key={label}>
                  <h3 className="mb-1 font-semibold">
                    {label} ({items.length})
                  </h3>
                  <ul className="divide-y divide-border">
                    {items.map((item) => (
                      <MigrationItemRow key={item.installed_id} item={item} />
                    ))}
                  </ul>
                </section>
              ),
            )}
            {sections.every(([, items]) => items.length === 0) && (
              <p className="text-muted">No mods, resource packs, or shaders installed to check.</p>
            )}
            {gameRuns && <p className="text-xs text-warning">Close the game before migrating this instance.</p>}
          </DialogBody>
          <DialogFooter>
            <Button variant="ghost" onClick={() => setStep("version")}>
              Back
            </Button>
            <Button
              variant="danger"
              disabled={(warnings.length > 0 && !accepted) || execute.isPending || gameRuns}
              onClick={() => void migrate()}
            >
              Migrate
            </Button>
          </DialogFooter>
        </>
      )}
      {step === "executing" && plan && (
        <DialogBody>
          <p className="flex items-center gap-2">
            <Loader2 size={16} className={cn("animate-spin")} aria-hidden />
            Backing up, downloading Minecraft {plan.target_version} and the loader, then updating mods...
          </p>
        </DialogBody>
      )}
      {step === "report" && report && (
        <>
          <DialogBody>
            <ReportView report={report} />
          </DialogBody>
          <DialogFooter>
            <Button onClick={onClose}>Done</Button>
          </DialogFooter>
        </>
      )}
    </DialogFrame>
  );
}
