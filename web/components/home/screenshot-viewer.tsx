"use client";
// One screenshot over the whole window: its facts, paging with the arrow keys, copy, open, show folder and
// delete.
import { useEffect, useState, type MouseEvent } from "react";
import { ChevronLeft, ChevronRight, Copy, ExternalLink, FolderOpen, Trash2, X } from "lucide-react";
import { Button } from "@/components/ui/controls";
import { DialogFrame } from "@/components/ui/dialog-frame";
import type { ScreenshotInfo } from "@/lib/api";
import { getHost } from "@/lib/bridge/host";
import { formatBytes } from "@/lib/format";
import { toast } from "@/lib/stores/toast-store";
import { folderOf, shotDate, shotTime } from "./screenshots-rules";

export const assetUrl = (path: string) => getHost().convertFileSrc(path);

// Reads the image back from its asset address and puts it on the clipboard as a PNG.
async function copyImage(path: string): Promise<void> {
  const response = await fetch(assetUrl(path));
  if (!response.ok) throw new Error(`asset answered ${response.status}`);
  const png = new Blob([await response.arrayBuffer()], { type: "image/png" });
  await navigator.clipboard.write([new ClipboardItem({ "image/png": png })]);
}

const stop = (e: MouseEvent) => e.stopPropagation();

export interface ScreenshotViewerProps {
  shots: ScreenshotInfo[];
  index: number;
  onIndexChange: (index: number) => void;
  onClose: () => void;
  // Settles when the delete and its notices are done.
  onDelete: (shot: ScreenshotInfo) => Promise<void>;
}

export function ScreenshotViewer({ shots, index, onIndexChange, onClose, onDelete }: ScreenshotViewerProps) {
  const shot = shots[index];
  const [confirming, setConfirming] = useState<string | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [natural, setNatural] = useState<{ filename: string; width: number; height: number } | null>(null);
  const hasPrev = index > 0;
  const hasNext = index < shots.length - 1;
  const asking = confirming !== null && confirming === shot?.filename;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "ArrowLeft" && hasPrev) onIndexChange(index - 1);
      else if (e.key === "ArrowRight" && hasNext) onIndexChange(index + 1);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [hasPrev, hasNext, index, onIndexChange]);

  // The neighbours load in the background so that paging is instant.
  useEffect(() => {
    for (const near of [shots[index - 1], shots[index + 1]]) {
      if (near) new Image().src = assetUrl(near.path);
    }
  }, [shots, index]);

  if (!shot) return null;

  const size = natural && natural.filename === shot.filename ? ` · ${natural.width}×${natural.height}` : "";
  const open = (target: string, failure: string) => {
    getHost()
      .shell.open(target)
      .catch(() => toast.error(failure));
  };
  const copy = () =>
    copyImage(shot.path).then(
      () => toast.success("Screenshot copied to clipboard."),
      () => toast.error("Couldn't copy that screenshot."),
    );
  const confirmDelete = async () => {
    setDeleting(true);
    try {
      await onDelete(shot);
    } finally {
      setDeleting(false);
      setConfirming(null);
    }
  };

  // Over the whole window; the focus starts on Close. Escape withdraws the question, else closes, and a press
  // beside the picture closes too.
  return (
    <DialogFrame
      layer="top"
      variant="full"
      label={shot.filename}
      escape="close"
      onClose={asking ? () => setConfirming(null) : onClose}
    >
      <div className="flex items-center gap-4 px-5 py-3">
        <div className="min-w-0 flex-1">
          <div className="truncate text-sm font-semibold">{shot.filename}</div>
          <div className="text-xs text-white/60">
            {shotDate(shot.taken_at)} · {shotTime(shot.taken_at)}
            {size} · {formatBytes(shot.size_bytes)}
          </div>
        </div>
        <span className="text-xs text-white/60">
          {index + 1} / {shots.length}
        </span>
        <button
          type="button"
          aria-label="Close"
          onClick={onClose}
          className="flex h-9 w-9 items-center justify-center rounded-lg hover:bg-white/10"
        >
          <X size={18} />
        </button>
      </div>
      <div onClick={onClose} className="relative flex min-h-0 flex-1 items-center justify-center px-16">
        <img
          key={shot.filename}
          src={assetUrl(shot.path)}
          alt={shot.filename}
          onClick={stop}
          onLoad={(e) =>
            setNatural({
              filename: shot.filename,
              width: e.currentTarget.naturalWidth,
              height: e.currentTarget.naturalHeight,
            })
          }
          className="max-h-full max-w-full rounded-lg object-contain shadow-2xl"
        />
        {hasPrev && (
          <button
            type="button"
            aria-label="Previous screenshot"
            onClick={(e) => {
              stop(e);
              onIndexChange(index - 1);
            }}
            className="absolute left-3 flex h-11 w-11 items-center justify-center rounded-full bg-white/10 hover:bg-white/20"
          >
            <ChevronLeft size={22} />
          </button>
        )}
        {hasNext && (
          <button
            type="button"
            aria-label="Next screenshot"
            onClick={(e) => {
              stop(e);
              onIndexChange(index + 1);
            }}
            className="absolute right-3 flex h-11 w-11 items-center justify-center rounded-full bg-white/10 hover:bg-white/20"
          >
            <ChevronRight size={22} />
          </button>
        )}
      </div>
      <div className="flex items-center justify-center gap-2 px-5 py-3">
        {asking ? (
          <>
            <span className="text-sm">Delete this screenshot permanently?</span>
            <Button size="sm" variant="danger" disabled={deleting} onClick={confirmDelete}>
              {deleting ? "Deleting..." : "Delete"}
            </Button>
            <Button size="sm" variant="ghost" disabled={deleting} onClick={() => setConfirming(null)}>
              Cancel
            </Button>
          </>
        ) : (
          <>
            <Button size="sm" variant="ghost" onClick={copy}>
              <Copy size={14} /> Copy
            </Button>
            <Button size="sm" variant="ghost" onClick={() => open(shot.path, "Couldn't open that screenshot.")}>
              <ExternalLink size={14} /> Open
            </Button>
            <Button
              size="sm"
              variant="ghost"
              onClick={() => open(folderOf(shot.path), "Couldn't open that folder.")}
            >
              <FolderOpen size={14} /> Show folder
            </Button>
            <Button size="sm" variant="danger" onClick={() => setConfirming(shot.filename)}>
              <Trash2 size={14} /> Delete
            </Button>
          </>
        )}
      </div>
    </DialogFrame>
  );
}
