"use client";
// Graphics: the detected graphics cards and which one Minecraft runs on.
import { Info, Loader2 } from "lucide-react";
import { api, type GpuEntry, type LauncherSettings } from "@/lib/api";
import { cn } from "@/lib/cn";
import { useGpus } from "@/lib/query/system";
import { SettingRow, SettingsGroup } from "./settings-parts";

export const GPU_PREFERENCES = [
  {
    id: "high_performance",
    label: "High performance",
    description: "Runs Minecraft on the dedicated graphics card for the best FPS. Recommended for gaming laptops.",
  },
  {
    id: "power_saving",
    label: "Power saving",
    description: "Runs Minecraft on the integrated graphics: cooler, quieter, and longer battery life, but lower FPS.",
  },
  {
    id: "auto",
    label: "Automatic",
    description:
      "Doesn't change anything; your system or graphics driver picks. On many laptops that means the slower integrated graphics.",
  },
] as const;

export const GPU_ROLE_LABELS: Record<string, string> = {
  high_performance: "High performance",
  power_saving: "Power saving",
};

export function gpuMemoryText(mb: number | null | undefined): string {
  if (mb === null || mb === undefined || !(mb > 0)) return "";
  if (mb >= 1024) return `${mb % 1024 === 0 ? mb / 1024 : (mb / 1024).toFixed(1)} GB VRAM`;
  return `${mb} MB VRAM`;
}

export function gpuDetailLine(gpu: Pick<GpuEntry, "vendor" | "dedicated_memory_mb">): string {
  const parts = [gpu.vendor ?? "", gpuMemoryText(gpu.dedicated_memory_mb)].filter((p) => p !== "");
  return parts.length > 0 ? parts.join(" · ") : "Details unavailable";
}

export function GraphicsSettings({
  settings,
  onSaved,
}: {
  settings: LauncherSettings;
  onSaved: (settings: LauncherSettings) => void;
}) {
  const { data, isLoading } = useGpus();
  const canChoose = Boolean(data?.can_choose);
  const choose = async (id: string) => {
    if (id === settings.gpu_preference) return;
    try {
      onSaved((await api.settings.setGpuPreference(id)) as unknown as LauncherSettings);
    } catch {
      // The stored choice stays marked.
    }
  };
  return (
    <SettingsGroup>
      <SettingRow stack label="Graphics cards" description="Detected from your system.">
        {isLoading ? (
          <span className="flex items-center gap-2 text-sm text-muted">
            <Loader2 size={14} className="animate-spin" />
            Detecting graphics cards...
          </span>
        ) : (
          <div className="flex flex-col gap-2">
            {data?.gpus.map((gpu, i) => {
              const badge = GPU_ROLE_LABELS[gpu.role];
              return (
                <div
                  key={`${gpu.name}-${i}`}
                  data-testid="gpu-card"
                  className="flex items-center justify-between gap-3 rounded-xl border border-border px-4 py-3"
                >
                  <div className="min-w-0">
                    <div className="truncate text-sm font-semibold">{gpu.name}</div>
                    <div className="text-xs text-muted">{gpuDetailLine(gpu)}</div>
                  </div>
                  {badge && (
                    <span
                      className={cn(
                        "shrink-0 rounded-full px-2 py-0.5 text-[10px] font-semibold",
                        gpu.role === "high_performance" ? "bg-accent/20 text-accent" : "bg-white/10 text-muted",
                      )}
                    >
                      {badge}
                    </span>
                  )}
                </div>
              );
            })}
            {data?.note && (
              <p className="flex items-start gap-2 text-xs text-muted">
                <Info size={14} className="mt-0.5 shrink-0" />
                {data.note}
              </p>
            )}
          </div>
        )}
      </SettingRow>
      <SettingRow
        stack
        dimmed={!canChoose}
        label="Graphics card for Minecraft"
        labelId="gpu-choice-label"
        description={
          canChoose
            ? "Applies from the next launch: Minecraft starts on the chosen card."
            : "Only matters on PCs with two graphics cards, like most gaming laptops."
        }
      >
        <div role="radiogroup" aria-labelledby="gpu-choice-label" className="flex flex-col gap-2">
          {GPU_PREFERENCES.map((p) => {
            const marked = p.id === settings.gpu_preference;
            return (
              <button
                key={p.id}
                type="button"
                role="radio"
                aria-checked={marked}
                disabled={!canChoose}
                onClick={() => void choose(p.id)}
                className={cn(
                  "flex items-start gap-3 rounded-xl border px-4 py-3 text-left disabled:pointer-events-none",
                  marked ? "border-accent bg-accent/10" : "border-border hover:border-border-strong",
                )}
              >
                <span
                  className={cn(
                    "mt-0.5 h-4 w-4 shrink-0 rounded-full border-2",
                    marked ? "border-accent bg-accent" : "border-border-strong",
                  )}
                />
                <span>
                  <span className="block text-sm font-semibold">{p.label}</span>
                  <span className="block text-xs text-muted">{p.description}</span>
                </span>
              </button>
            );
          })}
        </div>
      </SettingRow>
    </SettingsGroup>
  );
}
