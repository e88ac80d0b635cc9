"use client";
// Choosing the version an installed item moves to: the versions that suit the instance, newest first, with the
// chosen one's changelog as plain text. The caller runs the update and hands back the text of a failed one,
// which shows inside the dialog.
import { useEffect, useState } from "react";
import { api, failureText, type InstalledMod, type MinecraftInstance, type ModVersion } from "@/lib/api";
import { cn } from "@/lib/cn";
import { Badge, Button } from "@/components/ui/controls";
import { DialogFrame, DialogHeading, ErrorLine } from "@/components/ui/dialog-frame";
import { newestFirst } from "./rules";

export function UpdateVersionDialog({
  mod,
  instance,
  failure = null,
  onClose,
  onConfirm,
}: {
  mod: Pick<InstalledMod, "name" | "source" | "project_id" | "project_type" | "version_id" | "version_number">;
  instance: Pick<MinecraftInstance, "loader" | "minecraft_version">;
  // The caller's text of the last failed update; it leaves the buttons as they were.
  failure?: string | null;
  onClose: () => void;
  onConfirm: (versionId: string) => Promise<unknown>;
}) {
  const [versions, setVersions] = useState<ModVersion[] | null>(null);
  const [chosen, setChosen] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [updating, setUpdating] = useState(false);

  const { source, project_id: projectId, project_type: projectType, version_id: currentId } = mod;
  const { loader, minecraft_version: gameVersion } = instance;
  useEffect(() => {
    let live = true;
    // eslint-disable-next-line react-hooks/set-state-in-effect -- a new lookup starts from a clean state
    setVersions(null);
    setError(null);
    setChosen(null);
    api.mods
      .getVersions(source, projectId, loader, gameVersion, projectType)
      .then((answer) => {
        if (!live) return;
        const list = newestFirst(answer);
        setVersions(list);
        setChosen((list.find((v) => v.id !== currentId) ?? list[0])?.id ?? null);
      })
      .catch((e) => {
        if (live) setError(failureText(e, "Couldn't load versions."));
      });
    return () => {
      live = false;
    };
  }, [source, projectId, projectType, currentId, loader, gameVersion]);

  const version = versions?.find((v) => v.id === chosen);
  const changelog = version?.changelog?.trim() || "No changelog provided.";

  const update = async () => {
    if (!chosen) return;
    setUpdating(true);
    try {
      await onConfirm(chosen);
    } catch {
      // The caller reports the failure.
    } finally {
      setUpdating(false);
    }
  };

  return (
    <DialogFrame layer="content" variant="form" className="max-w-3xl">
      <DialogHeading title={`Update ${mod.name}`} subtitle={`Currently installed: ${mod.version_number}`} />
      <ErrorLine text={error} />
      {!versions && !error && <p className="text-sm text-muted">Loading versions...</p>}
      {versions && (
        <div className="grid min-h-[240px] grid-cols-[220px_1fr] gap-4">
          <div className="flex max-h-[360px] flex-col gap-1 overflow-y-auto" role="group" aria-label="Versions">
            {versions.map((v) => (
              <button
                key={v.id}
                type="button"
                aria-pressed={v.id === chosen}
                onClick={() => setChosen(v.id)}
                className={cn(
                  "flex flex-col items-start rounded-lg px-3 py-2 text-left text-sm",
                  v.id === chosen ? "bg-accent/20" : "hover:bg-white/5",
                )}
              >
                <span className="flex items-center gap-2 font-medium">
                  {v.version_number}
                  {v.id === currentId && <Badge className="bg-white/10">Current</Badge>}
                </span>
                <span className="text-xs text-muted">{v.version_type}</span>
              </button>
            ))}
          </div>
          <div className="min-w-0">
            {version ? (
              <>
                <h3 className="mb-2 font-semibold">{version.version_number}</h3>
                <pre className="max-h-[320px] overflow-y-auto font-sans text-sm whitespace-pre-wrap" data-testid="changelog">
                  {changelog}
                </pre>
              </>
            ) : (
              <p className="text-sm text-muted">Select a version to see its changelog.</p>
            )}
          </div>
        </div>
      )}
      <ErrorLine text={failure} />
      <div className="flex justify-end gap-2">
        <Button variant="ghost" onClick={onClose} disabled={updating}>
          Cancel
        </Button>
        <Button onClick={update} disabled={!chosen || chosen === currentId || updating}>
          {updating ? "Updating..." : "Update"}
        </Button>
      </div>
    </DialogFrame>
  );
}
