"use client";
// The content dialogs' frame: a dimmed backdrop and a centred panel labelled by its title. It closes only through
// its own buttons.
import { useId, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { cn } from "@/lib/cn";
import { MODAL_DIALOG, useDialogFocus } from "@/lib/use-dialog-focus";

export function Modal({
  title,
  subtitle,
  className,
  children,
}: {
  title: ReactNode;
  subtitle?: ReactNode;
  className?: string;
  children: ReactNode;
}) {
  const titleId = useId();
  const panel = useRef<HTMLDivElement>(null);
  useDialogFocus(panel);
  // On the body: a panel's backdrop filter would otherwise become the frame of the fixed backdrop.
  return createPortal(
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 p-6 backdrop-blur-sm">
      <div
        ref={panel}
        tabIndex={-1}
        role="dialog"
        aria-modal="true"
        {...MODAL_DIALOG}
        aria-labelledby={titleId}
        className={cn("glass-panel flex max-h-[85vh] w-full max-w-lg flex-col gap-4 overflow-y-auto rounded-2xl p-6 outline-none", className)}
      >
        <div>
          <h2 id={titleId} className="text-lg font-semibold">
            {title}
          </h2>
          {subtitle && <div className="text-sm text-muted">{subtitle}</div>}
        </div>
        {children}
      </div>
    </div>,
    document.body,
  );
}

export function ErrorLine({ text }: { text: string | null | undefined }) {
  return text ? (
    <p role="alert" className="text-sm text-danger">
      {text}
    </p>
  ) : null;
}
