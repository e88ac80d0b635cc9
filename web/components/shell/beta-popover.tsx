"use client";
// The title bar's "Beta" badge and its popover: version, a note about the beta, and "Copy debug info".
import dynamic from "next/dynamic";
import { useRef, useState } from "react";
import { Bug, Copy } from "lucide-react";
import { Badge, Button } from "@/components/ui/controls";
import { getHost } from "@/lib/bridge/host";
import { buildDebugInfo } from "@/lib/debug-info";
import { toast } from "@/lib/stores/toast-store";
import { useDismiss } from "@/lib/use-dismiss";
import { readOsFacts, useAppVersion } from "@/lib/use-app-facts";
import { Tooltip } from "./tooltip";

// Loaded when first shown, not with the page.
const UpdateStatusPanel = dynamic(
  () => import("@/components/update/update-status-panel").then((m) => m.UpdateStatusPanel),
  { ssr: false },
);

async function copyDebugInfo(version: string | null) {
  try {
    const text = buildDebugInfo(version, await readOsFacts(), navigator.userAgent);
    await getHost().clipboard.writeText(text);
    toast.success("Debug info copied.");
  } catch {
    toast.error("Couldn't copy the debug info.");
  }
}

export function BetaPopover() {
  const [open, setOpen] = useState(false);
  const version = useAppVersion();
  const root = useRef<HTMLDivElement>(null);

  useDismiss(root, () => setOpen(false), { enabled: open });

  return (
    <div ref={root} className="relative">
      <Tooltip label="Tolvar Launcher is in beta" side="bottom">
        <button
          type="button"
          aria-expanded={open}
          onClick={() => setOpen((o) => !o)}
          className="rounded-full border border-accent/40 bg-accent/15 px-2 py-px text-[10px] font-semibold uppercase tracking-wider text-accent hover:bg-accent/25"
        >
          Beta
        </button>
      </Tooltip>
      {open && (
        <div
          role="dialog"
          aria-label="About this beta"
          className="glass-panel fixed left-3 top-11 z-[120] w-[340px] rounded-2xl p-5 text-sm shadow-2xl"
        >
          <div className="flex items-center gap-3">
            <span className="flex h-9 w-9 items-center justify-center rounded-xl bg-accent/15 text-accent">
              <Bug size={18} />
            </span>
            <div>
              <Badge className="bg-accent/20 text-accent">Beta</Badge>
              <h2 className="text-base font-bold text-foreground">Tolvar Launcher</h2>
              {version && <p className="text-xs text-muted">v{version}</p>}
            </div>
          </div>
          <p className="mt-4 leading-relaxed text-muted">
            You&apos;re using an early beta, so expect some rough edges. Thanks for testing it.
          </p>
          <UpdateStatusPanel />
          <Button variant="ghost" size="sm" className="mt-4 w-full" onClick={() => copyDebugInfo(version)}>
            <Copy size={14} />
            Copy debug info
          </Button>
        </div>
      )}
    </div>
  );
}
