"use client";
// The dialogs of one instance's card or row. On the instances page the page holds the open one, so a dialog
// stays while its card scrolls away or moves in the list; a card used elsewhere holds its own.
import { createContext, useCallback, useContext, useState, type ReactNode } from "react";
import { InstanceConsole } from "@/components/launch/instance-console";
import { DialogFrame, DialogHeader } from "@/components/ui/dialog-frame";
import type { MinecraftInstance } from "@/lib/api";
import { DuplicateInstanceDialog } from "./duplicate-instance-dialog";
import { EvolveDialog } from "./evolve-dialog";
import { InstallGameFilesPrompt } from "./install-game-files-prompt";
import { InstanceSettingsDialog } from "./instance-settings-dialog";
import { PerformanceBoostDialog } from "./performance-boost-dialog";
import { RemoveInstanceDialog } from "./remove-instance-dialog";
import { VersionHistoryDialog } from "./version-history-dialog";

export type DialogName = "settings" | "evolve" | "history" | "boost" | "duplicate" | "remove" | "console" | "install";

export function InstanceDialog({
  instance,
  open,
  onClose,
}: {
  instance: MinecraftInstance;
  open: DialogName | null;
  onClose: () => void;
}) {
  switch (open) {
    case "settings":
      return <InstanceSettingsDialog instance={instance} onClose={onClose} />;
    case "evolve":
      return <EvolveDialog instance={instance} onClose={onClose} />;
    case "history":
      return <VersionHistoryDialog instance={instance} onClose={onClose} />;
    case "boost":
      return <PerformanceBoostDialog instance={instance} onClose={onClose} />;
    case "duplicate":
      return <DuplicateInstanceDialog instance={instance} onClose={onClose} />;
    case "remove":
      return <RemoveInstanceDialog instance={instance} onClose={onClose} />;
    case "install":
      return (
        <DialogFrame layer="instance" escape="hold">
          <DialogHeader title="Download game files" />
          <InstallGameFilesPrompt instance={instance} onDone={onClose} />
        </DialogFrame>
      );
    case "console":
      return <InstanceConsole instanceId={instance.id} instanceName={instance.name} onClose={onClose} />;
    default:
      return null;
  }
}

type OpenDialog = (instance: MinecraftInstance, name: DialogName) => void;

const InstanceDialogsContext = createContext<OpenDialog | null>(null);

// Holds the one open instance dialog of a page. `instances` is the current list: the dialog shows the fresh
// record of its instance, or the last one it had once the instance is gone.
export function InstanceDialogsHost({ instances, children }: { instances: readonly MinecraftInstance[]; children: ReactNode }) {
  const [open, setOpen] = useState<{ instance: MinecraftInstance; name: DialogName } | null>(null);
  const openDialog = useCallback<OpenDialog>((instance, name) => setOpen({ instance, name }), []);
  const current = open ? (instances.find((i) => i.id === open.instance.id) ?? open.instance) : null;
  return (
    <InstanceDialogsContext.Provider value={openDialog}>
      {children}
      {open && current && <InstanceDialog instance={current} open={open.name} onClose={() => setOpen(null)} />}
    </InstanceDialogsContext.Provider>
  );
}

// How a card opens its dialogs: through the page's host when there is one, else by itself (`element`).
export function useCardDialogs(instance: MinecraftInstance) {
  const host = useContext(InstanceDialogsContext);
  const [open, setOpen] = useState<DialogName | null>(null);
  const openDialog = (name: DialogName) => (host ? host(instance, name) : setOpen(name));
  const element = host ? null : <InstanceDialog instance={instance} open={open} onClose={() => setOpen(null)} />;
  return { openDialog, element };
}
