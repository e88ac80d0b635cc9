"use client";
// The frame of the instance dialogs: drawn over the whole window at the top of the document, named by its title,
// with the focus in its first field on opening and kept inside while it is open. Escape and a press on the
// backdrop close it only where the dialog allows.
import { useId, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { X } from "lucide-react";
import { cn } from "@/lib/cn";
import { MODAL_DIALOG, useDialogFocus } from "@/lib/use-dialog-focus";

export function DialogFrame({
  title,
  onClose,
  escape = false,
  backdrop = false,
  closeButton = false,
  closeDisabled = false,
  header,
  className,
  children,
}: {
  title: ReactNode;
  onClose: () => void;
  // Whether Escape and a backdrop press close the dialog (while `closeDisabled` is false).
  escape?: boolean;
  backdrop?: boolean;
  closeButton?: boolean;
  closeDisabled?: boolean;
  // Drawn beside the title.
  header?: ReactNode;
  className?: string;
  children: ReactNode;
}) {
  const titleId = useId();
  const box = useRef<HTMLDivElement>(null);
  useDialogFocus(box, { onEscape: escape && !closeDisabled ? onClose : undefined, holdEscape: true });

  return createPortal(
    <div
      className="fixed inset-0 z-[100] flex items-center justify-center bg-black/70 p-6"
      onPointerDown={(e) => {
        if (backdrop && !closeDisabled && e.target === e.currentTarget) onClose();
      }}
    >
      <div
        ref={box}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        {...MODAL_DIALOG}
        tabIndex={-1}
        className={cn("glass-panel flex max-h-full w-[520px] flex-col rounded-2xl shadow-2xl outline-none", className)}
      >
        <header className="flex items-start gap-3 border-b border-border p-5">
          <h2 id={titleId} className="min-w-0 flex-1 truncate text-lg font-bold">
            {title}
          </h2>
          {header}
          {closeButton && (
            <button
              type="button"
              title="Close"
              aria-label="Close"
              disabled={closeDisabled}
              onClick={onClose}
              className="text-muted hover:text-foreground disabled:opacity-40"
            >
              <X size={18} />
            </button>
          )}
        </header>
        {children}
      </div>
    </div>,
    document.body,
  );
}

export function DialogBody({ className, children }: { className?: string; children: ReactNode }) {
  return <div className={cn("flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto p-5 text-sm", className)}>{children}</div>;
}

export function DialogFooter({ children }: { children: ReactNode }) {
  return <footer className="flex items-center justify-end gap-2 border-t border-border p-4">{children}</footer>;
}

export function ErrorLine({ text }: { text: string | null | undefined }) {
  if (!text) return null;
  return (
    <p role="alert" className="text-sm text-danger">
      {text}
    </p>
  );
}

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
