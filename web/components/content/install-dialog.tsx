"use client";
// Installing one project into an instance: the newest suitable version, what it needs and conflicts with, and
// for a datapack the world it goes into. The caller runs the install and hands back the text of a failed one,
// which shows inside the dialog (the page behind it is covered).
import { useEffect, useId, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { api, failureText, type MinecraftInstance, type ModProject, type ModVersion, type ResolvedDependency } from "@/lib/api";
import { useInstalledMods } from "@/lib/query/content";
import { worldKeys } from "@/lib/query/worlds";
import { Badge, Button } from "@/components/ui/controls";
import { DialogFrame, DialogHeading, ErrorLine } from "@/components/ui/dialog-frame";
import { newestFirst, packVersionText } from "./rules";

type ProjectRef = Pick<ModProject, "id" | "name" | "project_type">;

export function InstallDialog({
  project,
  instance,
  source,
  failure = null,
  onClose,
  onConfirm,
}: {
  project: ProjectRef;
  instance: Pick<MinecraftInstance, "id" | "loader" | "minecraft_version">;
  source: string;
  // The caller's text of the last failed install; it leaves the buttons as they were.
  failure?: string | null;
  onClose: () => void;
  onConfirm: (versionId: string, world: string | null) => Promise<unknown>;
}) {
  const isDatapack = project.project_type === "datapack";
  const [version, setVersion] = useState<ModVersion | null>(null);
  const [deps, setDeps] = useState<ResolvedDependency[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [checking, setChecking] = useState(true);
  const [installing, setInstalling] = useState(false);
  const [world, setWorld] = useState("");
  const worldFieldId = useId();

  const worlds = useQuery({
    queryKey: worldKeys.worlds(instance.id),
    queryFn: () => api.worlds.list(instance.id),
    enabled: isDatapack,
  });
  const installed = useInstalledMods(instance.id);

  const { id: projectId, project_type: projectType } = project;
  const { loader, minecraft_version: gameVersion } = instance;
  useEffect(() => {
    let live = true;
    // eslint-disable-next-line react-hooks/set-state-in-effect -- a new lookup starts from a clean state
    setChecking(true);
    setError(null);
    setVersion(null);
    setDeps([]);
    (async () => {
      try {
        const versions = newestFirst(await api.mods.getVersions(source, projectId, loader, gameVersion, projectType));
        if (!live) return;
        const first = versions[0];
        if (!first) {
          setError("No compatible version found.");
          return;
        }
        setVersion(first);
        if (projectType === "mod") {
          const resolved = await api.mods.resolveDependencies(source, first.id, loader, gameVersion);
          if (live) setDeps(resolved);
        }
      } catch (e) {
        if (live) setError(failureText(e, "Something went wrong."));
      } finally {
        if (live) setChecking(false);
      }
    })();
    return () => {
      live = false;
    };
  }, [source, projectId, projectType, loader, gameVersion]);

  const required = deps.filter((d) => d.dependency.dependency_type === "required");
  const incompatible = deps.filter((d) => d.dependency.dependency_type === "incompatible");
  // A conflict blocks only when the other project is on the instance; otherwise it is a warning.
  const installedProjects = new Set((installed.data ?? []).map((m) => m.project_id));
  const blocking = incompatible.some((d) => {
    const id = d.dependency.project_id ?? d.project?.id;
    return !!id && installedProjects.has(id);
  });
  const showDeps = !checking && !error;
  const worldList = worlds.data ?? [];

  const disabled = checking || !!error || blocking || installing || !version || (isDatapack && !world);

  const install = async () => {
    if (!version) return;
    setInstalling(true);
    try {
      await onConfirm(version.id, isDatapack ? world : null);
    } catch {
      // The caller reports the failure.
    } finally {
      setInstalling(false);
    }
  };

  return (
    <DialogFrame layer="content" variant="form">
      <DialogHeading title={project.name} subtitle={version?.version_number} />
      <div className="flex items-center gap-2 text-sm">
        <span>Minecraft {instance.minecraft_version}</span>
        {projectType !== "resourcepack" && projectType !== "datapack" && <Badge className="bg-white/10">{loader}</Badge>}
      </div>
      {isDatapack && (
        <div className="flex flex-col gap-1 text-sm">
          <label htmlFor={worldFieldId} className="font-medium">
            World
          </label>
          {worlds.isPending ? (
            <p className="text-muted">Loading worlds...</p>
          ) : worldList.length > 0 ? (
            <select
              id={worldFieldId}
              value={world}
              onChange={(e) => setWorld(e.target.value)}
              className="rounded-lg border border-border bg-surface px-3 py-2"
            >
              <option value="">Select a world...</option>
              {worldList.map((w) => (
                <option key={w.folder_name} value={w.folder_name}>
                  {w.display_name}
                </option>
              ))}
            </select>
          ) : (
            <p className="text-muted">This instance has no worlds yet — create one in-game first.</p>
          )}
        </div>
      )}
      {checking && <p className="text-sm text-muted">Checking compatibility...</p>}
      <ErrorLine text={error} />
      {showDeps && incompatible.length > 0 && (
        <p className={blocking ? "text-sm text-danger" : "text-sm text-warning"}>
          Conflicts with: {incompatible.map((d) => d.dependency.project_name ?? "another mod").join(", ")}
        </p>
      )}
      {showDeps && required.length > 0 && (
        <div className="flex flex-col gap-2">
          <h3 className="text-sm font-semibold">Required dependencies</h3>
          <ul className="flex flex-col gap-1">
            {required.map((d, i) => (
              <li key={i} className="flex items-center justify-between gap-2 text-sm">
                <span>{d.project?.name ?? d.dependency.project_name ?? "Unknown mod"}</span>
                <Badge className={d.compatible_version ? "bg-success/15 text-success" : "bg-warning/15 text-warning"}>
                  {d.compatible_version ? "will be installed" : "no compatible version"}
                </Badge>
              </li>
            ))}
          </ul>
        </div>
      )}
      <ErrorLine text={failure} />
      <div className="flex justify-end gap-2">
        <Button variant="ghost" onClick={onClose} disabled={installing}>
          Cancel
        </Button>
        <Button onClick={install} disabled={disabled}>
          {installing ? "Installing..." : "Install"}
        </Button>
      </div>
    </DialogFrame>
  );
}

export function ModpackInstallDialog({
  project,
  source,
  failure = null,
  onClose,
  onConfirm,
}: {
  project: Pick<ModProject, "id" | "name">;
  source: string;
  // The caller's text of the last failed install; it leaves the buttons as they were.
  failure?: string | null;
  onClose: () => void;
  onConfirm: (versionId: string) => Promise<unknown>;
}) {
  const [versions, setVersions] = useState<ModVersion[]>([]);
  const [chosen, setChosen] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const fieldId = useId();

  const projectId = project.id;
  useEffect(() => {
    let live = true;
    // eslint-disable-next-line react-hooks/set-state-in-effect -- a new lookup starts from a clean state
    setLoading(true);
    setError(null);
    (async () => {
      try {
        const list = newestFirst(await api.mods.getVersions(source, projectId, null, null, "modpack"));
        if (!live) return;
        setVersions(list);
        setChosen(list[0]?.id ?? null);
        if (list.length === 0) setError("No versions found for this modpack.");
      } catch (e) {
        if (live) setError(failureText(e, "Something went wrong."));
      } finally {
        if (live) setLoading(false);
      }
    })();
    return () => {
      live = false;
    };
  }, [source, projectId]);

  const version = versions.find((v) => v.id === chosen);

  const create = async () => {
    if (!chosen) return;
    setCreating(true);
    try {
      await onConfirm(chosen);
    } catch {
      // The caller reports the failure.
    } finally {
      setCreating(false);
    }
  };

  return (
    <DialogFrame layer="content" variant="form">
      <DialogHeading title={project.name} />
      <p className="text-sm text-muted">
        This creates a new instance built from the modpack — its own Minecraft version, loader, and mods.
      </p>
      {loading && <p className="text-sm text-muted">Loading versions...</p>}
      <ErrorLine text={error} />
      {!loading && !error && (
        <div className="flex flex-col gap-2 text-sm">
          <label htmlFor={fieldId} className="font-medium">
            Pack version
          </label>
          <select
            id={fieldId}
            value={chosen ?? ""}
            onChange={(e) => setChosen(e.target.value)}
            className="rounded-lg border border-border bg-surface px-3 py-2"
          >
            {versions.map((v) => (
              <option key={v.id} value={v.id}>
                {packVersionText(v)}
              </option>
            ))}
          </select>
          {version && (
            <div className="flex items-center gap-2">
              <span>Minecraft {version.game_versions[0] ?? "?"}</span>
              {version.loaders[0] && <Badge className="bg-white/10">{version.loaders[0]}</Badge>}
            </div>
          )}
        </div>
      )}
      <ErrorLine text={failure} />
      <div className="flex justify-end gap-2">
        <Button variant="ghost" onClick={onClose} disabled={creating}>
          Cancel
        </Button>
        <Button onClick={create} disabled={loading || !!error || creating || !chosen}>
          {creating ? "Creating instance..." : "Create instance"}
        </Button>
      </div>
    </DialogFrame>
  );
}
