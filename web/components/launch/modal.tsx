"use client";
// A named modal drawn over the whole window, outside the page's layout: it takes the focus when it opens, keeps
// Tab inside, and gives the focus back when it closes. Neither Escape nor a press on the backdrop closes it.
import { useEffect, useRef, type KeyboardEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { cn } from "@/lib/cn";

const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]), select, textarea, [tabindex]:not([tabindex="-1"])';

export function Modal({
  label,
  layer = "z-[105]",
  className,
  children,
}: {
  label: string;
  layer?: string;
  className?: string;
  children: ReactNode;
}) {
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const el = box.current;
    (el?.querySelector<HTMLElement>(FOCUSABLE) ?? el)?.focus();
    return () => {
      if (before && document.contains(before)) before.focus();
    };
  }, []);

  const onKeyDown = (e: KeyboardEvent) => {
    const el = box.current;
    if (!el) return;
    if (e.key === "Tab") {
      e.stopPropagation();
      const all = [...el.querySelectorAll<HTMLElement>(FOCUSABLE)];
      if (all.length === 0) return;
      const [head, tail] = [all[0], all[all.length - 1]];
      if (e.shiftKey && document.activeElement === head) {
        e.preventDefault();
        tail.focus();
      } else if (!e.shiftKey && document.activeElement === tail) {
        e.preventDefault();
        head.focus();
      }
    }
  };

  // Drawn on the document's body, outside the page's own layout and its stacking.
  return createPortal(
    <div
      className={cn("fixed inset-0 flex items-center justify-center bg-black/70 p-6", layer)}
      onKeyDown={onKeyDown}
      // A press on the backdrop keeps the focus where it was.
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) e.preventDefault();
      }}
    >
      <div
        ref={box}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        tabIndex={-1}
        className={cn("glass-panel flex max-h-full flex-col rounded-2xl shadow-2xl outline-none", className)}
      >
        {children}
      </div>
    </div>,
    document.body,
  );
}
