"use client";
// A trigger that opens a floating menu; a press outside or Escape closes it, and items can close it. The menu
// fits the part of the window its page shows: it opens down when it fits below, else up when it fits above,
// else on the roomier side, scrolling. Arrow keys, Home and End move the focus over its items.
import {
  createContext,
  useContext,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent,
  type ReactNode,
} from "react";
import { cn } from "@/lib/cn";
import { useDismiss } from "@/lib/use-dismiss";

const CloseMenu = createContext<() => void>(() => undefined);

// The menu's distance from its trigger (mt-2, mb-2) and from the edge of what is visible.
const GAP_PX = 8;
const EDGE_PX = 8;

// The visible band of the page around `el`: the window, cut by every ancestor that clips its content.
function visibleBand(el: HTMLElement): { top: number; bottom: number } {
  let top = 0;
  let bottom = window.innerHeight;
  for (let node = el.parentElement; node; node = node.parentElement) {
    const style = getComputedStyle(node);
    if (style.overflowY === "visible" && style.overflowX === "visible") continue;
    const r = node.getBoundingClientRect();
    top = Math.max(top, r.top);
    bottom = Math.min(bottom, r.bottom);
  }
  return { top, bottom };
}

type Fit = { up: boolean; maxHeight: number | undefined };

function fitMenu(root: HTMLElement, menu: HTMLElement): Fit {
  const band = visibleBand(root);
  const anchor = root.getBoundingClientRect();
  const below = band.bottom - anchor.bottom - GAP_PX - EDGE_PX;
  const above = anchor.top - band.top - GAP_PX - EDGE_PX;
  // The list's height, also while the menu is cut to scroll, up to the cap its classes may set (read without
  // the cut this fitting set before).
  const cut = menu.style.maxHeight;
  menu.style.maxHeight = "";
  const cap = parseFloat(getComputedStyle(menu).maxHeight);
  menu.style.maxHeight = cut;
  const height = Math.min(menu.scrollHeight, Number.isNaN(cap) ? Infinity : cap);
  if (height <= below) return { up: false, maxHeight: undefined };
  if (height <= above) return { up: true, maxHeight: undefined };
  // Whole on neither side: the larger room, scrolling.
  const up = above > below;
  return { up, maxHeight: Math.max(up ? above : below, 0) };
}

const items = (menu: HTMLElement | null) =>
  menu ? [...menu.querySelectorAll<HTMLElement>('[role="menuitem"]:not(:disabled)')] : [];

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
  const [fit, setFit] = useState<Fit>({ up: false, maxHeight: undefined });
  const root = useRef<HTMLDivElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const wasOpen = useRef(false);
  const close = () => setOpen(false);

  useDismiss(root, close, { enabled: open });

  useLayoutEffect(() => {
    if (!open) {
      // A focused item that went with the menu leaves the focus on the trigger rather than on the page.
      if (!wasOpen.current) return;
      wasOpen.current = false;
      const active = document.activeElement;
      if (!active || active === document.body) root.current?.querySelector<HTMLElement>("button")?.focus();
      return;
    }
    wasOpen.current = true;
    const measure = () => {
      if (!root.current || !menu.current) return;
      const next = fitMenu(root.current, menu.current);
      setFit((f) => (f.up === next.up && f.maxHeight === next.maxHeight ? f : next));
    };
    measure();
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, [open]);

  const onKeyDown = (e: KeyboardEvent) => {
    if (!open || !["ArrowDown", "ArrowUp", "Home", "End"].includes(e.key)) return;
    const list = items(menu.current);
    if (list.length === 0) return;
    e.preventDefault();
    const at = list.indexOf(document.activeElement as HTMLElement);
    const last = list.length - 1;
    const next =
      e.key === "Home"
        ? 0
        : e.key === "End"
          ? last
          : e.key === "ArrowDown"
            ? at < 0 || at === last
              ? 0
              : at + 1
            : at <= 0
              ? last
              : at - 1;
    list[next].focus();
  };

  return (
    <div ref={root} className="relative inline-flex" onKeyDown={onKeyDown}>
      {trigger({ open, toggle: () => setOpen((o) => !o) })}
      {open && (
        <div
          ref={menu}
          role="menu"
          className={cn(
            "glass-panel absolute z-50 min-w-[180px] overflow-y-auto rounded-xl p-1 shadow-2xl",
            fit.up ? "bottom-full mb-2" : "top-full mt-2",
            align === "end" ? "right-0" : "left-0",
            className,
          )}
          style={fit.maxHeight === undefined ? undefined : { maxHeight: fit.maxHeight }}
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
        "flex w-full shrink-0 items-center gap-2 rounded-lg px-3 py-2 text-left text-sm disabled:pointer-events-none disabled:opacity-40",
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
