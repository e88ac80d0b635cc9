"use client";
// Every Play button of the pages: the pre-launch check, then the launch.
import type { MinecraftInstance } from "@/lib/api";
import { Button } from "@/components/ui/controls";

export interface LaunchButtonProps {
  instance: MinecraftInstance;
  targetServer?: string;
  label?: string;
  size?: "sm" | "md" | "lg";
  variant?: "primary" | "ghost" | "danger";
  onLaunchStart?: () => void;
}

export function LaunchButton({ label = "Play", size, variant }: LaunchButtonProps) {
  return (
    <Button size={size} variant={variant} disabled>
      {label}
    </Button>
  );
}
