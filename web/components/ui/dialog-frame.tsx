"use client";
// The frame of every modal dialog: a backdrop over the whole window and a panel with role "dialog", named by its
// DialogTitle (or by `label` where its name is not a heading it shows). The focus moves in when it opens, stays
// inside while it is open and goes back when it closes (useDialogFocus). Escape and a press on the backdrop close
// it only where the dialog says so; a press on the backdrop never takes the focus out of it.
import { createContext, useContext, useId, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { X } from "lucide-react";
import { cn } from "@/lib/cn";
import { MODAL_DIALOG, useDialogFocus } from "@/lib/use-dialog-focus";

// The dialogs' stacking, lowest first: a dialog that opens over another sits in a higher layer.
const LAYERS = {
  content: "z-50",
  account: "z-[90]",
  // The instance dialogs and the console.
  instance: "z-[100]",
  // The checks before a launch, over the console.
  launch: "z-[105]",
  crash: "z-[110]",
  // The Discord join prompts and the screenshot viewer.
  top: "z-[120]",
  update: "z-[140]",
} as const;

// form: a padded column that scrolls, its parts spaced evenly (DialogHeading first). card: a padded panel whose
// parts space themselves. sheet: a column of DialogHeader, DialogBody and DialogFooter. full: the whole window.
const VARIANTS = {
  form: {
    backdrop: "items-center justify-center bg-black/60 p-6 backdrop-blur-sm",
    panel: "glass-panel flex max-h-[85vh] w-full max-w-lg flex-col gap-4 overflow-y-auto rounded-2xl p-6",
  },
  card: {
    backdrop: "items-center justify-center bg-black/60 p-6 backdrop-blur-sm",
    panel: "glass-panel w-full max-w-lg rounded-2xl p-6 shadow-2xl",
  },
  sheet: {
    backdrop: "items-center justify-center bg-black/70 p-6",
    panel: "glass-panel flex max-h-full w-[520px] flex-col rounded-2xl shadow-2xl",
  },
  full: { backdrop: "bg-black/90", panel: "flex flex-1 flex-col text-white" },
} as const;

const TitleId = createContext<string | undefined>(undefined);

export interface DialogFrameProps {
  layer: keyof typeof LAYERS;
  variant?: keyof typeof VARIANTS;
  // The dialog's name where it is not its DialogTitle.
  label?: string;
  // What Escape does: by default nothing (it goes on to the page); "hold" stops it here; "close" calls onClose.
  escape?: "hold" | "close";
  // Whether a press on the backdrop calls onClose.
  backdropCloses?: boolean;
  onClose?: () => void;
  // Where the focus goes on opening: the first field, else the first control ("first"), or the panel itself.
  focus?: "first" | "dialog";
  testId?: string;
  // Added to the panel's classes (sizes, mostly); a later utility wins over the variant's.
  className?: string;
  children: ReactNode;
}

export function DialogFrame({
  layer,
  variant = "sheet",
  label,
  escape,
  backdropCloses = false,
  onClose,
  focus = "first",
  testId,
  className,
  children,
}: DialogFrameProps) {
  const titleId = useId();
  const panel = useRef<HTMLDivElement>(null);
  useDialogFocus(panel, {
    onEscape: escape === "close" ? onClose : undefined,
    holdEscape: escape !== undefined,
    focusDialog: focus === "dialog",
  });
  const look = VARIANTS[variant];

  // On the body: a page's backdrop filter would otherwise become the box of the fixed backdrop.
  return createPortal(
    <div
      className={cn("fixed inset-0 flex", LAYERS[layer], look.backdrop)}
      onPointerDown={(e) => {
        if (backdropCloses && e.target === e.currentTarget) onClose?.();
      }}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) e.preventDefault();
      }}
    >
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        {...MODAL_DIALOG}
        aria-label={label}
        aria-labelledby={label === undefined ? titleId : undefined}
        tabIndex={-1}
        data-testid={testId}
        className={cn(look.panel, "outline-none", className)}
      >
        <TitleId.Provider value={titleId}>{children}</TitleId.Provider>
      </div>
    </div>,
    document.body,
  );
}

// The heading that names its dialog.
export function DialogTitle({ className, children }: { className?: string; children: ReactNode }) {
  return (
    <h2 id={useContext(TitleId)} className={className}>
      {children}
    </h2>
  );
}

// A form dialog's heading: the title with a line under it.
export function DialogHeading({ title, subtitle }: { title: ReactNode; subtitle?: ReactNode }) {
  return (
    <div>
      <DialogTitle className="text-lg font-semibold">{title}</DialogTitle>
      {subtitle && <div className="text-sm text-muted">{subtitle}</div>}
    </div>
  );
}

// A sheet's header: an icon, the title with a line under it, controls beside it (`aside`) and, with onClose, a
// close button.
export function DialogHeader({
  icon,
  title,
  subtitle,
  aside,
  onClose,
  closeDisabled = false,
}: {
  icon?: ReactNode;
  title: ReactNode;
  subtitle?: ReactNode;
  aside?: ReactNode;
  onClose?: () => void;
  closeDisabled?: boolean;
}) {
  return (
    <header className={cn("flex gap-3 border-b border-border p-5", subtitle ? "items-start" : "items-center")}>
      {icon}
      <div className="min-w-0 flex-1">
        <DialogTitle className="truncate text-lg font-bold">{title}</DialogTitle>
        {subtitle && <p className="mt-1 text-sm text-muted">{subtitle}</p>}
      </div>
      {aside}
      {onClose && (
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
  );
}

export function DialogBody({ className, children }: { className?: string; children: ReactNode }) {
  return <div className={cn("flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto p-5 text-sm", className)}>{children}</div>;
}

export function DialogFooter({ className, children }: { className?: string; children: ReactNode }) {
  return <footer className={cn("flex items-center justify-end gap-2 border-t border-border p-4", className)}>{children}</footer>;
}

export function ErrorLine({ text }: { text: string | null | undefined }) {
  if (!text) return null;
  return (
    <p role="alert" className="text-sm text-danger">
      {text}
    </p>
  );
}
