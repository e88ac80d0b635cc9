"use client";
// One content project: header with install state and actions, statistics, description and gallery.
import Link from "next/link";
import { useSearchParams } from "next/navigation";
import { useState } from "react";
import { ArrowLeft, Check, Download, EllipsisVertical, ExternalLink, Puzzle } from "lucide-react";
import { failureText, type ModProject } from "@/lib/api";
import { getHost } from "@/lib/bridge/host";
import { contentDirByType, formatDownloads } from "@/lib/format";
import {
  useInstallMod,
  useInstalledMods,
  useModProject,
  useSetModEnabled,
  useUninstallMod,
} from "@/lib/query/content";
import { useInstance } from "@/lib/query/instances";
import { useAppStore } from "@/lib/stores/app-store";
import { Badge, Button, GlassPanel } from "@/components/ui/controls";
import { DropdownMenu, DropdownMenuItem, DropdownMenuSeparator } from "@/components/ui/dropdown-menu";
import { InstallDialog, ModpackInstallDialog } from "./install-dialog";
import { MarkdownView } from "./markdown-view";
import { useModpackInstall } from "./use-modpack-install";

const isWebAddress = (url: string | null | undefined): url is string => !!url && /^https?:\/\//i.test(url);

export function ProjectDetails() {
  const params = useSearchParams();
  const id = params.get("id") ?? "";
  const source = params.get("source") || "modrinth";
  const routeType = params.get("type");

  const selectedId = useAppStore((s) => s.selectedInstanceId);
  const select = useAppStore((s) => s.setSelectedInstanceId);
  const instance = useInstance(selectedId).data;
  const installed = useInstalledMods(selectedId);
  const installMod = useInstallMod(selectedId);
  const installModpack = useModpackInstall();
  const setEnabled = useSetModEnabled(selectedId);
  const uninstall = useUninstallMod(selectedId);
  const query = useModProject(source, id);

  const [installOpen, setInstallOpen] = useState(false);
  const [modpackOpen, setModpackOpen] = useState(false);
  // Shown inside the open install dialog, else under the statistics.
  const [error, setError] = useState<string | null>(null);

  if (id !== "" && query.isPending) return <p className="p-6 text-sm text-muted">Loading...</p>;
  if (id === "" || query.isError || !query.data) {
    return (
      <div className="flex flex-col items-start gap-3 p-6">
        <p className="text-sm">{failureText(query.error, "This mod could not be found.")}</p>
        <Link prefetch={false} href="/mods" className="inline-flex items-center gap-1.5 text-sm font-semibold text-accent hover:underline">
          <ArrowLeft className="h-4 w-4" aria-hidden /> Back to mods
        </Link>
      </div>
    );
  }

  const answered = query.data;
  const project: ModProject = routeType === "datapack" ? { ...answered, project_type: "datapack" } : answered;
  const isModpack = project.project_type === "modpack";
  // A pack is installed only as the instance made from it, never as an item of one.
  const entry = isModpack ? undefined : installed.data?.find((m) => m.project_id === id);
  const madeFromPack = isModpack && !!id && instance?.modpack_project_id === id;

  const onInstall = () => {
    if (!isModpack && !instance) {
      setError("Select an instance first.");
      return;
    }
    setError(null);
    if (isModpack) setModpackOpen(true);
    else setInstallOpen(true);
  };
  const closeDialogs = () => {
    setInstallOpen(false);
    setModpackOpen(false);
    setError(null);
  };

  const openFolder = () => {
    if (!instance || !entry) return;
    const dir = contentDirByType[entry.project_type] ?? "mods";
    getHost().shell.open(`${instance.game_dir}/${dir}`).catch(() => undefined);
  };

  return (
    <div className="flex flex-col gap-6 p-6">
      <GlassPanel className="flex flex-col gap-4 p-6">
        <div className="flex items-start gap-4">
          {project.icon_url ? (
            <img src={project.icon_url} alt="" className="h-20 w-20 rounded-2xl object-cover" />
          ) : (
            <div className="flex h-20 w-20 items-center justify-center rounded-2xl bg-white/5">
              <Puzzle className="h-8 w-8 text-muted" aria-hidden />
            </div>
          )}
          <div className="min-w-0 flex-1">
            <h1 className="text-2xl font-bold">{project.name}</h1>
            <p className="text-sm text-muted">by {project.author || "unknown"}</p>
            <div className="mt-2 flex flex-wrap gap-1.5">
              {project.loaders.map((l) => (
                <Badge key={l} className="bg-white/10">
                  {l}
                </Badge>
              ))}
              {project.license && <Badge className="bg-white/10">{project.license}</Badge>}
            </div>
          </div>
          <div className="flex items-center gap-2">
            {entry ? (
              <>
                <Badge className="bg-success/15 px-3 py-1 text-xs text-success">
                  <Check className="h-3.5 w-3.5" aria-hidden /> Installed
                </Badge>
                <DropdownMenu
                  align="end"
                  trigger={({ open, toggle }) => (
                    <Button variant="ghost" size="sm" aria-label="More actions" aria-haspopup="menu" aria-expanded={open} onClick={toggle}>
                      <EllipsisVertical className="h-4 w-4" aria-hidden />
                    </Button>
                  )}
                >
                  <DropdownMenuItem onSelect={openFolder}>Open folder</DropdownMenuItem>
                  <DropdownMenuItem
                    onSelect={() => setEnabled.mutate({ modId: entry.id, enabled: !entry.enabled })}
                  >
                    {entry.enabled ? "Disable" : "Enable"}
                  </DropdownMenuItem>
                  <DropdownMenuSeparator />
                  <DropdownMenuItem danger onSelect={() => uninstall.mutate(entry.id)}>
                    Uninstall
                  </DropdownMenuItem>
                </DropdownMenu>
              </>
            ) : madeFromPack ? (
              <Badge className="bg-success/15 px-3 py-1 text-xs text-success">
                <Check className="h-3.5 w-3.5" aria-hidden /> Installed
              </Badge>
            ) : (
              <Button onClick={onInstall}>
                <Download className="h-4 w-4" aria-hidden /> {isModpack ? "Create instance" : "Install"}
              </Button>
            )}
            {isWebAddress(project.source_url) && (
              <a
                href={project.source_url}
                target="_blank"
                rel="noreferrer noopener"
                onClick={(e) => {
                  e.preventDefault();
                  getHost().shell.open(project.source_url!).catch(() => undefined);
                }}
                className="btn-ghost inline-flex h-10 items-center gap-2 rounded-xl px-4 text-sm font-semibold"
              >
                View on {project.source === "modrinth" ? "Modrinth" : "CurseForge"}
                <ExternalLink className="h-4 w-4" aria-hidden />
              </a>
            )}
          </div>
        </div>
        <p className="text-sm">{project.summary}</p>
        <div className="flex flex-wrap gap-4 text-xs text-muted">
          <span>{formatDownloads(project.downloads)} downloads</span>
          <span>{formatDownloads(project.followers)} followers</span>
          {project.game_versions.length > 0 && <span>{project.game_versions.slice(0, 6).join(", ")}</span>}
        </div>
        {error && !installOpen && !modpackOpen && (
          <p role="alert" className="text-sm text-danger">
            {error}
          </p>
        )}
      </GlassPanel>

      {project.description && (
        <GlassPanel className="p-6">
          <h2 className="mb-3 text-lg font-semibold">Overview</h2>
          <MarkdownView markdown={project.description} />
        </GlassPanel>
      )}
      {project.gallery.length > 0 && (
        <GlassPanel className="p-6">
          <h2 className="mb-3 text-lg font-semibold">Gallery</h2>
          <div className="grid grid-cols-1 gap-3 md:grid-cols-2">
            {project.gallery.map((url, i) => (
              <img key={i} src={url} alt="" className="w-full rounded-xl object-cover" />
            ))}
          </div>
        </GlassPanel>
      )}

      {installOpen && instance && (
        <InstallDialog
          project={project}
          instance={instance}
          source={source}
          failure={error}
          onClose={closeDialogs}
          onConfirm={async (versionId, world) => {
            setError(null);
            try {
              await installMod.mutateAsync({
                instance_id: instance.id,
                project_id: project.id,
                version_id: versionId,
                source,
                project_type: project.project_type,
                world,
              });
              closeDialogs();
            } catch (e) {
              setError(failureText(e, "Install failed."));
            }
          }}
        />
      )}
      {modpackOpen && (
        <ModpackInstallDialog
          project={project}
          source={source}
          failure={error}
          onClose={closeDialogs}
          onConfirm={async (versionId) => {
            setError(null);
            const outcome = await installModpack({ source, projectId: project.id, versionId });
            if (!outcome.instance) {
              setError(outcome.failure);
              return;
            }
            select(outcome.instance.id);
            closeDialogs();
          }}
        />
      )}
    </div>
  );
}
