"use client";
// A tab of the home page about the selected instance.
import type { MinecraftInstance } from "@/lib/api";

export function ScreenshotsPanel({ instance }: { instance: MinecraftInstance }) {
  void instance;
  return null;
}
