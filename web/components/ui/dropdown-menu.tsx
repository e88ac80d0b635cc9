"use client";
// A trigger that opens a floating menu; a press outside or Escape closes it, and items can close it.
import { createContext, useContext, useRef, useState, type ReactNode } from "react";
import { cn } from "@/lib/cn";
import { useDismiss } from "@/lib/use-dismiss";

const CloseMenu = createContext<() => void>(() => undefined);

export function DropdownMenu({
  trigger,
  align = "end",
  className,
  children,
}: {
  trigger: (state: { open: boolean; toggle: () => void }) => ReactNode;
  align?: "start" | "end";
  className?: string;
  children: ReactNode | ((close: () => void) => ReactNode);
}) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const close = () => setOpen(false);

  useDismiss(root, close, { enabled: open });

  return (
    <div ref={root} className="relative inline-flex">
      {trigger({ open, toggle: () => setOpen((o) => !o) })}
      {open && (
        <div
          role="menu"
          className={cn(
            "glass-panel absolute top-full z-50 mt-2 min-w-[180px] rounded-xl p-1 shadow-2xl",
            align === "end" ? "right-0" : "left-0",
            className,
          )}
        >
          <CloseMenu.Provider value={close}>{typeof children === "function" ? children(close) : children}</CloseMenu.Provider>
        </div>
      )}
    </div>
  );
}

export function DropdownMenuItem({
  icon,
  danger,
  disabled,
  onSelect,
  keepOpen,
  children,
}: {
  icon?: ReactNode;
  danger?: boolean;
  disabled?: boolean;
  onSelect: () => void;
  keepOpen?: boolean;
  children: ReactNode;
}) {
  const close = useContext(CloseMenu);
  return (
    <button
      type="button"
      role="menuitem"
      disabled={disabled}
      onClick={() => {
        if (!keepOpen) close();
        onSelect();
      }}
      className={cn(
        "flex w-full items-center gap-2 rounded-lg px-3 py-2 text-left text-sm disabled:pointer-events-none disabled:opacity-40",
        danger ? "text-danger hover:bg-danger/10" : "hover:bg-white/5",
      )}
    >
      {icon && <span className="flex shrink-0 items-center">{icon}</span>}
      {children}
    </button>
  );
}

export function DropdownMenuSeparator() {
  return <div role="separator" className="my-1 h-px bg-border" />;
}
