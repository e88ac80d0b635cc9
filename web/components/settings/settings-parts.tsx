"use client";
// The pieces every settings panel is drawn with, and the page context the panels save through.
import { Children, createContext, useContext, type ReactNode } from "react";
import type { LauncherSettings } from "@/lib/api";
import { cn } from "@/lib/cn";

export interface SettingsPageContextValue {
  // The page's copy of the settings; null until the first read answered.
  settings: LauncherSettings | null;
  saveSettings(settings: LauncherSettings): void;
  flashStatus(text: string): void;
}

export const SettingsPageContext = createContext<SettingsPageContextValue | null>(null);

export function useSettingsPage(): SettingsPageContextValue {
  const value = useContext(SettingsPageContext);
  if (!value) throw new Error("useSettingsPage outside the settings page");
  return value;
}

export function SettingRow({
  label,
  description,
  children,
  stack = false,
  dimmed = false,
  className,
  labelId,
}: {
  label: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  stack?: boolean;
  dimmed?: boolean;
  className?: string;
  // Id of the label text, for the control that it names.
  labelId?: string;
}) {
  return (
    <div
      data-testid="setting-row"
      className={cn(
        "flex gap-4 px-5 py-4",
        stack ? "flex-col" : "items-center justify-between",
        dimmed && "opacity-50",
        className,
      )}
    >
      <div className="min-w-0">
        <div id={labelId} className="text-sm font-semibold">
          {label}
        </div>
        {description && <p className="mt-0.5 text-xs leading-relaxed text-muted">{description}</p>}
      </div>
      {children !== undefined && <div className={cn(!stack && "shrink-0")}>{children}</div>}
    </div>
  );
}

export function SettingsGroup({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <div className={cn("glass-panel divide-y divide-border rounded-2xl", className)}>
      {Children.toArray(children).filter(Boolean)}
    </div>
  );
}

// A row of choice buttons, the current one highlighted.
export function ChoiceButtons<T extends string>({
  options,
  value,
  onChoose,
  disabled,
  label,
}: {
  options: readonly { id: T; label: string }[];
  value: T | undefined;
  onChoose: (id: T) => void;
  disabled?: boolean;
  label: string;
}) {
  return (
    <div role="group" aria-label={label} className="flex flex-wrap gap-2">
      {options.map((o) => (
        <button
          key={o.id}
          type="button"
          disabled={disabled}
          aria-pressed={o.id === value}
          onClick={() => onChoose(o.id)}
          className={cn(
            "rounded-xl border px-3 py-2 text-sm font-semibold transition-colors disabled:pointer-events-none",
            o.id === value
              ? "border-accent bg-accent/15 text-accent"
              : "border-border text-muted hover:border-border-strong hover:text-foreground",
          )}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}
