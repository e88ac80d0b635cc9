"use client";
// A modal layer over the whole window: a dimmed backdrop and a named dialog that takes the focus while open,
// keeps Tab inside, and gives the focus back when it closes.
import { useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { cn } from "@/lib/cn";
import { MODAL_DIALOG, useDialogFocus } from "@/lib/use-dialog-focus";

export function Modal({
  label,
  onClose,
  dismissable = true,
  className,
  children,
  testId,
}: {
  label: string;
  // Called for the Escape key and a press on the backdrop, when `dismissable`.
  onClose?: () => void;
  dismissable?: boolean;
  className?: string;
  children: ReactNode;
  testId?: string;
}) {
  const panel = useRef<HTMLDivElement>(null);
  useDialogFocus(panel, { onEscape: dismissable ? onClose : undefined });

  // In the body: a panel with a backdrop filter would otherwise hold the fixed layer inside its own box.
  return createPortal(
    <div
      className="fixed inset-0 z-[140] flex items-center justify-center bg-black/60 p-6 backdrop-blur-sm"
      onPointerDown={(e) => {
        if (dismissable && e.target === e.currentTarget) onClose?.();
      }}
    >
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        {...MODAL_DIALOG}
        aria-label={label}
        tabIndex={-1}
        data-testid={testId}
        className={cn("glass-panel w-full max-w-lg rounded-2xl p-6 shadow-2xl outline-none", className)}
      >
        {children}
      </div>
    </div>,
    document.body,
  );
}
