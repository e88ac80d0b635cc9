"use client";
// "Import instances": pick another launcher, scan its usual folders or a browsed one, tick what was found and
// copy it in, one instance after another.
import { useEffect, useRef, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { Button } from "@/components/ui/controls";
import { DialogBody, DialogFooter, DialogFrame, DialogHeader, ErrorLine } from "@/components/ui/dialog-frame";
import { api, failureText, type DiscoveredInstance } from "@/lib/api";
import { getHost } from "@/lib/bridge/host";
import { cn } from "@/lib/cn";
import { instanceEffects } from "@/lib/query/instances";
import { toast } from "@/lib/stores/toast-store";

interface SourceGuide {
  source: string;
  label: string;
  steps: string[];
  // The folders below the home folder that "Scan default locations" looks in.
  location: string;
  pick: string;
}

export const IMPORT_SOURCES: readonly SourceGuide[] = [
  {
    source: "prismlauncher",
    label: "Prism Launcher / MultiMC",
    steps: [
      "Close Prism Launcher / MultiMC so no instance is running.",
      "Click Scan default locations. Prism Launcher installed normally (also as a Flatpak) is found automatically.",
      "Portable install, MultiMC, or a custom data folder? Click Browse for folder and pick the folder that contains the instances folder.",
    ],
    location:
      "~/.local/share/PrismLauncher (Flatpak: ~/.var/app/org.prismlauncher.PrismLauncher/data/PrismLauncher; MultiMC: ~/.local/share/multimc)",
    pick: "the folder that contains the instances folder",
  },
  {
    source: "curseforge",
    label: "CurseForge App",
    steps: [
      "Close the CurseForge app so no modpack is running.",
      "Click Scan default locations.",
      "Moved your modding folder? In CurseForge open Settings > Minecraft to see where it is, then Browse for folder and pick that minecraft folder (or its Instances folder).",
    ],
    location: "~/Documents/curseforge/minecraft or ~/curseforge/minecraft",
    pick: "the minecraft folder, or the Instances folder inside it",
  },
  {
    source: "tlauncher",
    label: "Minecraft Launcher / TLauncher",
    steps: [
      "Close the launcher (and the game).",
      "Click Scan default locations. Every profile and every installed version shows up as an instance.",
      "Changed the game folder in the launcher's settings? Browse for folder and pick that .minecraft folder.",
      "Versions you never installed or played don't have files yet, so they won't appear. Launch them once in the other launcher first.",
    ],
    location: "~/.minecraft or ~/.var/app/com.mojang.Minecraft/.minecraft",
    pick: "your .minecraft folder",
  },
  {
    source: "sklauncher",
    label: "SKlauncher",
    steps: [
      "Close SKlauncher (and the game).",
      "Click Scan default locations. Your SKlauncher profiles and installed versions show up as instances.",
      "Using a different game folder? Browse for folder and pick that .minecraft folder.",
    ],
    location: "~/.minecraft or ~/.var/app/com.mojang.Minecraft/.minecraft",
    pick: "your .minecraft folder",
  },
  {
    source: "modrinthapp",
    label: "Modrinth App",
    steps: [
      "Close the Modrinth App completely (also from the system tray).",
      "Click Scan default locations.",
      "Changed the app directory in Modrinth App's settings? Browse for folder and pick the folder that contains app.db and profiles.",
    ],
    location: "~/.local/share/ModrinthApp",
    pick: "the folder that contains app.db and the profiles folder",
  },
];

export function ImportInstancesDialog({ onClose }: { onClose: () => void }) {
  const qc = useQueryClient();
  const [source, setSource] = useState(IMPORT_SOURCES[0].source);
  const [browsed, setBrowsed] = useState<string | null>(null);
  const [found, setFound] = useState<DiscoveredInstance[] | null>(null);
  const [ticked, setTicked] = useState<ReadonlySet<string>>(new Set());
  const [error, setError] = useState<string | null>(null);
  const [scanning, setScanning] = useState(false);
  const [importing, setImporting] = useState(false);
  const guide = IMPORT_SOURCES.find((g) => g.source === source)!;
  const list = useRef<HTMLUListElement>(null);

  // The guide is long: bring what a scan found into view.
  useEffect(() => {
    if (found && found.length > 0) list.current?.scrollIntoView({ block: "nearest" });
  }, [found]);

  const choose = (next: string) => {
    setSource(next);
    setFound(null);
    setTicked(new Set());
    setBrowsed(null);
    setError(null);
  };

  const scan = async (rootPath: string | null) => {
    setError(null);
    setFound(null);
    setTicked(new Set());
    setScanning(true);
    try {
      const list = await api.import.scan(source, rootPath);
      setFound(list);
      setTicked(new Set(list.map((d) => d.root_path)));
      if (list.length === 0)
        setError(
          rootPath
            ? "No instances found in that folder."
            : "Nothing found in the usual default locations — point me at the launcher's data folder instead.",
        );
    } catch (e) {
      setError(failureText(e, "Scan failed."));
    } finally {
      setScanning(false);
    }
  };

  const browse = async () => {
    let path: string | null = null;
    try {
      path = await getHost().dialog.open({ directory: true });
    } catch {
      return;
    }
    if (!path) return;
    setBrowsed(path);
    await scan(path);
  };

  const toggle = (key: string) =>
    setTicked((t) => {
      const next = new Set(t);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });

  const runImport = async () => {
    if (!found) return;
    setImporting(true);
    let imported = 0;
    const failed: string[] = [];
    for (const d of found.filter((f) => ticked.has(f.root_path))) {
      try {
        await api.import.import(d);
        imported++;
        await instanceEffects.changed(qc);
      } catch {
        failed.push(d.name);
      }
    }
    setImporting(false);
    if (imported > 0) toast.success(`Imported ${imported} ${imported === 1 ? "instance" : "instances"}.`);
    if (failed.length > 0) toast.error(`Failed to import: ${failed.join(", ")}`);
    onClose();
  };

  return (
    <DialogFrame layer="instance" escape="hold" className="w-[640px]">
      <DialogHeader title="Import instances" />
      <DialogBody>
        <p className="text-muted">
          Bring in instances you already have in another launcher — their mods, worlds, and configs come along as-is.
        </p>
        <div className="flex flex-wrap gap-2" role="group" aria-label="Launcher">
          {IMPORT_SOURCES.map((g) => (
            <button
              key={g.source}
              type="button"
              aria-pressed={g.source === source}
              onClick={() => choose(g.source)}
              className={cn(
                "rounded-xl border px-3 py-1.5 text-xs font-semibold",
                g.source === source ? "border-accent bg-accent/15 text-foreground" : "border-border text-muted hover:text-foreground",
              )}
            >
              {g.label}
            </button>
          ))}
        </div>
        <div className="flex flex-col gap-2 rounded-xl border border-border p-3 text-xs">
          <p className="text-sm font-semibold">How to import from {guide.label}</p>
          <ol className="list-decimal space-y-1 pl-5">
            {guide.steps.map((s) => (
              <li key={s}>{s}</li>
            ))}
            <li>Tick the instances you want and click Import.</li>
          </ol>
          <p>
            Usual location: <code className="rounded bg-white/10 px-1">{guide.location}</code>
          </p>
          <p>When browsing, pick: {guide.pick}</p>
          <hr className="border-border" />
          <p className="text-muted">
            Importing makes a copy, so the other launcher keeps working as before. From a shared .minecraft only your
            game content is copied (worlds, mods, settings, servers), never the other launcher&apos;s files or logins.
            Mods, worlds, configs, resource packs and shaders all come along. Imported mods show as not linked in
            Installed Mods, so they can&apos;t be checked for updates until you reinstall them from the browser.
          </p>
        </div>
        <div className="flex gap-2">
          <Button variant="ghost" disabled={scanning} onClick={() => void scan(null)}>
            {scanning && browsed === null ? "Scanning..." : "Scan default locations"}
          </Button>
          <Button variant="ghost" disabled={scanning} onClick={() => void browse()}>
            Browse for folder...
          </Button>
        </div>
        {browsed && <p className="text-xs text-muted">Scanning: {browsed}</p>}
        <ErrorLine text={error} />
        {found && found.length > 0 && (
          <ul ref={list} className="flex max-h-56 flex-col gap-1 overflow-y-auto" data-testid="import-found">
            {found.map((d) => (
              <li key={d.root_path}>
                <label className="flex items-center gap-3 rounded-lg px-2 py-1.5 hover:bg-white/5">
                  <input type="checkbox" checked={ticked.has(d.root_path)} onChange={() => toggle(d.root_path)} />
                  <span className="min-w-0 flex-1">
                    <span className="block truncate font-semibold">{d.name}</span>
                    <span className="block text-xs text-muted">
                      Minecraft {d.minecraft_version}
                      {d.loader !== "vanilla" && ` · ${d.loader}${d.loader_version ? ` ${d.loader_version}` : ""}`}
                    </span>
                  </span>
                </label>
              </li>
            ))}
          </ul>
        )}
      </DialogBody>
      <DialogFooter>
        <Button variant="ghost" disabled={importing} onClick={onClose}>
          Close
        </Button>
        {found && found.length > 0 && (
          <Button disabled={ticked.size === 0 || importing} onClick={() => void runImport()}>
            {importing ? "Importing..." : `Import ${ticked.size} selected`}
          </Button>
        )}
      </DialogFooter>
    </DialogFrame>
  );
}
