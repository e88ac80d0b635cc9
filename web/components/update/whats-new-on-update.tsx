"use client";
// "What's new" on the first start after an update: the notes of the versions since the last one seen.
import dynamic from "next/dynamic";
import { useEffect, useState } from "react";
import { api, type LauncherSettings, type ReleaseNote } from "@/lib/api";
import { getHost } from "@/lib/bridge/host";
import { STORAGE_KEYS } from "@/lib/storage-keys";
import { compareVersions } from "@/lib/stores/update-store";

// Loaded when first shown, not with the page.
const ReleaseNotesDialog = dynamic(
  () => import("./release-notes-dialog").then((m) => m.ReleaseNotesDialog),
  { ssr: false },
);

function readLastSeen(): string | null {
  try {
    return window.localStorage.getItem(STORAGE_KEYS.lastSeenVersion);
  } catch {
    return null;
  }
}

function storeSeen(version: string): void {
  try {
    window.localStorage.setItem(STORAGE_KEYS.lastSeenVersion, version);
  } catch {
    // The notes show again on the next start.
  }
}

// The entries to show for an update from `lastSeen` to `current`, newest first.
export function notesSince(notes: readonly ReleaseNote[], lastSeen: string, current: string): ReleaseNote[] {
  const kept =
    lastSeen === "0.0.0"
      ? notes.filter((n) => n.version === current)
      : notes.filter((n) => compareVersions(n.version, lastSeen) > 0 && compareVersions(n.version, current) <= 0);
  return [...kept].sort((a, b) => compareVersions(b.version, a.version));
}

export function WhatsNewOnUpdate() {
  const [shown, setShown] = useState<{ version: string; entries: ReleaseNote[] } | null>(null);

  useEffect(() => {
    let live = true;
    (async () => {
      let current: string;
      try {
        current = await getHost().app.getVersion();
      } catch {
        return;
      }
      if (!current) return;
      let lastSeen = readLastSeen();
      if (!lastSeen) {
        const instances = await api.instances.list().catch(() => []);
        if (instances.length === 0) {
          storeSeen(current);
          return;
        }
        lastSeen = "0.0.0";
      }
      if (compareVersions(current, lastSeen) <= 0) return;
      const settings = (await api.settings.get().catch(() => null)) as LauncherSettings | null;
      if (settings?.updates && settings.updates.show_whats_new === false) {
        storeSeen(current);
        return;
      }
      let notes: ReleaseNote[];
      try {
        notes = await api.updates.releaseNotes();
      } catch {
        return;
      }
      if (!live) return;
      const entries = notesSince(notes, lastSeen, current);
      if (entries.length === 0) {
        storeSeen(current);
        return;
      }
      setShown({ version: current, entries });
    })();
    return () => {
      live = false;
    };
  }, []);

  if (!shown) return null;
  return (
    <ReleaseNotesDialog
      title={`What's new in Tolvar Launcher ${shown.version}`}
      entries={shown.entries}
      onClose={() => {
        storeSeen(shown.version);
        setShown(null);
      }}
    />
  );
}
