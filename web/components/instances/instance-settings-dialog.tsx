"use client";
// The "Configure <name>" dialog of one instance.
import type { MinecraftInstance } from "@/lib/api";

export interface InstanceSettingsDialogProps {
  instance: MinecraftInstance;
  onClose: () => void;
}

export function InstanceSettingsDialog(props: InstanceSettingsDialogProps) {
  void props;
  return null;
}
