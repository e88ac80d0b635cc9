"use client";
// A named modal drawn over the whole window, outside the page's layout: it takes the focus when it opens, keeps
// Tab inside, and gives the focus back when it closes. Neither Escape nor a press on the backdrop closes it.
import { useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { cn } from "@/lib/cn";
import { MODAL_DIALOG, useDialogFocus } from "@/lib/use-dialog-focus";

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
  useDialogFocus(box);

  // Drawn on the document's body, outside the page's own layout and its stacking.
  return createPortal(
    <div
      className={cn("fixed inset-0 flex items-center justify-center bg-black/70 p-6", layer)}
      // A press on the backdrop keeps the focus where it was.
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) e.preventDefault();
      }}
    >
      <div
        ref={box}
        role="dialog"
        aria-modal="true"
        {...MODAL_DIALOG}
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
