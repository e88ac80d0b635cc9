"use client";
// A tab of the home page about the selected instance.
import type { MinecraftInstance } from "@/lib/api";

export function WorldsPanel({ instance }: { instance: MinecraftInstance }) {
  void instance;
  return null;
}
