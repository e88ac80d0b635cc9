"use client";
// Closing a floating element: a press outside it, or Escape, calls onDismiss while enabled.
import { useEffect, type RefObject } from "react";

export interface DismissOptions {
  // Listens only while true, as a popover does while it is open.
  enabled?: boolean;
  // Whether Escape dismisses too.
  escape?: boolean;
  // Only presses inside this element count (a dialog's backdrop); without it, any press in the document.
  within?: RefObject<HTMLElement | null>;
}

export function useDismiss(
  ref: RefObject<HTMLElement | null>,
  onDismiss: () => void,
  { enabled = true, escape = true, within }: DismissOptions = {},
): void {
  useEffect(() => {
    if (!enabled) return;
    const onDown = (e: PointerEvent) => {
      const target = e.target as Node;
      if (within && !within.current?.contains(target)) return;
      if (ref.current && !ref.current.contains(target)) onDismiss();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onDismiss();
    };
    document.addEventListener("pointerdown", onDown);
    if (escape) document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onDown);
      document.removeEventListener("keydown", onKey);
    };
  }, [ref, onDismiss, enabled, escape, within]);
}
