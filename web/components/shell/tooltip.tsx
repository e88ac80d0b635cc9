"use client";
// Hover label that appears 350 ms after the pointer enters and leaves with it.
import { useRef, useState, type ReactNode } from "react";
import { cn } from "@/lib/cn";

const PLACEMENT = {
  right: "left-full top-1/2 ml-2 -translate-y-1/2",
  top: "bottom-full left-1/2 mb-2 -translate-x-1/2",
  bottom: "top-full left-1/2 mt-2 -translate-x-1/2",
};

export function Tooltip({
  label,
  side = "right",
  children,
}: {
  label: string;
  side?: keyof typeof PLACEMENT;
  children: ReactNode;
}) {
  const [shown, setShown] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const enter = () => {
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setShown(true), 350);
  };
  const leave = () => {
    clearTimeout(timer.current);
    setShown(false);
  };
  return (
    <span className="relative inline-flex" onPointerEnter={enter} onPointerLeave={leave}>
      {children}
      {shown && (
        <span
          role="tooltip"
          className={cn(
            "pointer-events-none absolute z-50 whitespace-nowrap rounded-lg border border-border-strong bg-surface-strong px-2 py-1 text-xs text-foreground shadow-lg",
            PLACEMENT[side],
          )}
        >
          {label}
        </span>
      )}
    </span>
  );
}
