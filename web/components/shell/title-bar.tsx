"use client";
// The custom title bar: drag region, product name, beta badge and the window buttons.
import { useState } from "react";
import { Copy, Minus, Square, X } from "lucide-react";
import { getHost } from "@/lib/bridge/host";
import { titleBarPress } from "@/lib/shell-rules";
import { useLoadOnce } from "@/lib/use-load-once";
import { useHostSubscription } from "@/lib/use-native-event";
import { BetaPopover } from "./beta-popover";
import { Tooltip } from "./tooltip";

export type ExitState = "none" | "minimizing" | "closing";

const EXIT_DELAY_MS = 180;

export function TitleBar({ onExit }: { onExit: (state: ExitState) => void }) {
  const [maximized, setMaximized] = useState(false);
  const readMaximized = () => getHost().window.isMaximized();
  useLoadOnce(readMaximized, setMaximized);
  useHostSubscription(
    (handler) => getHost().window.onResized(handler),
    () => readMaximized().then(setMaximized, () => undefined),
  );

  // The exit animation plays, then the window operation runs. A minimize is undone as soon as it has been
  // asked for (the window is out of sight by then, or stayed where it was), so a restore shows the page.
  const later = (state: ExitState, op: () => Promise<void>) => {
    onExit(state);
    setTimeout(
      () =>
        op().then(
          () => state === "minimizing" && onExit("none"),
          () => onExit("none"),
        ),
      EXIT_DELAY_MS,
    );
  };
  const win = () => getHost().window;

  return (
    <div
      data-drag-region
      onMouseDown={(e) => {
        // The strip moves the window; its buttons and the beta popover stay clickable.
        const onControl = (e.target as HTMLElement).closest("button, [role=dialog]") !== null;
        const action = titleBarPress(e.button, e.detail, onControl);
        if (action === "drag") win().startDragging().catch(() => undefined);
        if (action === "toggle-maximize") win().internalToggleMaximize().catch(() => undefined);
      }}
      className="relative z-40 flex h-9 shrink-0 select-none items-center justify-between border-b border-border bg-background/80 pl-3"
    >
      <div className="flex items-center gap-2 text-xs font-semibold tracking-wide text-muted">
        <img src="/logo.png" alt="" className="h-4 w-4" />
        <span className="text-foreground/90">Tolvar Launcher</span>
        <BetaPopover />
      </div>
      <div className="flex h-full items-stretch">
        <Tooltip label="Minimize" side="bottom">
          <button
            type="button"
            aria-label="Minimize"
            className="flex w-11 items-center justify-center text-muted hover:bg-white/5 hover:text-foreground"
            onClick={() => later("minimizing", () => win().minimize())}
          >
            <Minus size={14} />
          </button>
        </Tooltip>
        <Tooltip label={maximized ? "Restore" : "Maximize"} side="bottom">
          <button
            type="button"
            aria-label={maximized ? "Restore" : "Maximize"}
            className="flex w-11 items-center justify-center text-muted hover:bg-white/5 hover:text-foreground"
            onClick={() => win().toggleMaximize().catch(() => undefined)}
          >
            {maximized ? <Copy size={12} /> : <Square size={12} />}
          </button>
        </Tooltip>
        <Tooltip label="Close" side="bottom">
          <button
            type="button"
            aria-label="Close"
            className="flex w-11 items-center justify-center text-muted hover:bg-danger hover:text-white"
            onClick={() => later("closing", () => win().close())}
          >
            <X size={14} />
          </button>
        </Tooltip>
      </div>
    </div>
  );
}
