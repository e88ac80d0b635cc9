"use client";
// The release notes of one or more versions, as plain text.
import { Sparkles } from "lucide-react";
import { Button } from "@/components/ui/controls";
import { DialogFrame, DialogTitle } from "@/components/ui/dialog-frame";
import type { ReleaseNote } from "@/lib/api";

// The publication date in the user's locale (medium style), or nothing when missing or unreadable.
export function formatReleaseDate(pubDate: string | null | undefined): string | null {
  if (!pubDate) return null;
  const date = new Date(pubDate);
  if (Number.isNaN(date.getTime())) return null;
  return date.toLocaleDateString(undefined, { dateStyle: "medium" });
}

export function ReleaseNotesDialog({
  title,
  entries,
  onClose,
}: {
  title: string;
  entries: readonly ReleaseNote[];
  onClose: () => void;
}) {
  return (
    <DialogFrame layer="update" variant="card" escape="close" backdropCloses onClose={onClose} testId="release-notes">
      <div className="flex items-center gap-3">
        <span className="flex h-9 w-9 items-center justify-center rounded-xl bg-accent/15 text-accent">
          <Sparkles size={18} />
        </span>
        <DialogTitle className="text-lg font-bold">{title}</DialogTitle>
      </div>
      <div className="mt-4 max-h-[80vh] space-y-5 overflow-y-auto pr-1">
        {entries.map((entry, i) => {
          const date = formatReleaseDate(entry.pub_date);
          return (
            <section key={`${entry.version}-${i}`}>
              <div className="flex items-baseline justify-between gap-3">
                <h3 className="font-semibold">Version {entry.version}</h3>
                {date && <span className="text-xs text-muted">{date}</span>}
              </div>
              <p className="mt-1 whitespace-pre-wrap text-sm leading-relaxed text-muted">
                {entry.notes ? entry.notes : "Bug fixes and improvements."}
              </p>
            </section>
          );
        })}
      </div>
      <div className="mt-5 flex justify-end">
        <Button onClick={onClose}>Got it</Button>
      </div>
    </DialogFrame>
  );
}
