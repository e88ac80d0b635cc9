"use client";
// The keyboard of a modal dialog: the focus moves in when it opens (its first field, else its first control,
// else the dialog itself; or the dialog itself with `focusDialog`), Tab stays inside, and the focus goes back where it was when it closes. Only the
// topmost dialog answers the keyboard, and not while a control of another dialog drawn above holds the focus.
import { useEffect, useRef, type RefObject } from "react";

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';
const FIELDS = "input:not([disabled]):not([type=hidden]), select:not([disabled]), textarea:not([disabled])";

// The attribute every modal dialog carries, so the topmost one can be told.
export const MODAL_DIALOG = { "data-modal-dialog": "" } as const;

export interface DialogKeys {
  // Escape closes the dialog through this; when absent, Escape is left to others unless `holdEscape`.
  onEscape?: () => void;
  // Escape goes no further than this dialog, even when it does not close it.
  holdEscape?: boolean;
  // The dialog itself takes the focus on opening, not its first control: for a dialog that opens unasked, so a
  // key pressed just then does not press one of its buttons.
  focusDialog?: boolean;
}

export function useDialogFocus(box: RefObject<HTMLElement | null>, keys: DialogKeys = {}) {
  const current = useRef(keys);
  useEffect(() => {
    current.current = keys;
  });

  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    const root = box.current;
    if (root && current.current.focusDialog) root.focus();
    else if (root) (root.querySelector<HTMLElement>(FIELDS) ?? root.querySelector<HTMLElement>(FOCUSABLE) ?? root).focus();

    const onKey = (e: KeyboardEvent) => {
      const el = box.current;
      if (!el) return;
      const dialogs = document.querySelectorAll("[data-modal-dialog]");
      if (dialogs[dialogs.length - 1] !== el) return;
      const active = document.activeElement;
      const elsewhere = active && active !== document.body && !el.contains(active);
      if (elsewhere && active.closest('[role="dialog"]')) return;
      if (e.key === "Escape") {
        const { onEscape, holdEscape } = current.current;
        if (!onEscape && !holdEscape) return;
        e.preventDefault();
        e.stopPropagation();
        onEscape?.();
        return;
      }
      if (e.key !== "Tab") return;
      const items = [...el.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((n) => n.offsetParent !== null);
      if (items.length === 0) {
        e.preventDefault();
        return;
      }
      const first = items[0];
      const last = items[items.length - 1];
      if (!el.contains(active)) {
        e.preventDefault();
        first.focus();
      } else if (e.shiftKey && active === first) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && active === last) {
        e.preventDefault();
        first.focus();
      }
    };
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      if (previous && document.contains(previous)) previous.focus();
    };
  }, [box]);
}
