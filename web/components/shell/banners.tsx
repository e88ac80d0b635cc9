"use client";
// The offline banner and the toast viewport.
import { CheckCircle2, TriangleAlert, WifiOff, X } from "lucide-react";
import { cn } from "@/lib/cn";
import { useNetworkStatus } from "@/lib/query/network";
import { offlineBannerText } from "@/lib/shell-rules";
import { useAppStore } from "@/lib/stores/app-store";
import { useToastStore } from "@/lib/stores/toast-store";

export function OfflineBanner() {
  const { data } = useNetworkStatus();
  const dismissed = useAppStore((s) => s.offlineBannerDismissed);
  const dismiss = useAppStore((s) => s.dismissOfflineBanner);
  const text = offlineBannerText(data);
  if (dismissed || !text) return null;
  return (
    <div
      role="status"
      data-testid="offline-banner"
      className="relative z-20 mx-6 mt-3 flex items-center gap-3 rounded-xl border border-warning/30 bg-warning/10 px-4 py-2 text-sm"
    >
      <WifiOff size={16} className="text-warning" />
      <span className="flex-1">{text}</span>
      <button type="button" aria-label="Dismiss" onClick={dismiss} className="text-muted hover:text-foreground">
        <X size={16} />
      </button>
    </div>
  );
}

export function ToastViewport() {
  const toasts = useToastStore((s) => s.toasts);
  const dismiss = useToastStore((s) => s.dismiss);
  if (toasts.length === 0) return null;
  return (
    <div className="fixed bottom-4 right-4 z-[130] flex w-[340px] flex-col gap-2">
      {toasts.map((t) => {
        const Icon = t.variant === "success" ? CheckCircle2 : TriangleAlert;
        return (
          <div
            key={t.id}
            role="status"
            data-variant={t.variant}
            className="glass-panel flex items-start gap-3 rounded-xl px-4 py-3 text-sm shadow-xl"
          >
            <Icon
              size={18}
              className={cn(
                "mt-0.5 shrink-0",
                t.variant === "success" ? "text-success" : t.variant === "error" ? "text-danger" : "text-accent",
              )}
            />
            <span className="flex-1">{t.message}</span>
            <button type="button" aria-label="Dismiss" onClick={() => dismiss(t.id)} className="text-muted hover:text-foreground">
              <X size={14} />
            </button>
          </div>
        );
      })}
    </div>
  );
}
