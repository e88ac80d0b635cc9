"use client";
// The fields of the instance dialogs.
import { useId, type ReactNode } from "react";

// A labelled field: the label names the control that takes the id handed to `children`.
export function Field({
  label,
  aside,
  children,
}: {
  label: string;
  aside?: ReactNode;
  children: (id: string) => ReactNode;
}) {
  const id = useId();
  return (
    <div className="flex flex-col gap-1.5">
      <div className="flex items-center justify-between gap-2 text-xs font-semibold text-muted">
        <label htmlFor={id}>{label}</label>
        {aside}
      </div>
      {children(id)}
    </div>
  );
}

export const inputClass = "glass-input h-10 w-full rounded-xl px-3 text-sm outline-none disabled:opacity-50";
