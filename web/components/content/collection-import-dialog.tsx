"use client";
// Installing the projects of a Modrinth collection into an instance: look it up, untick what isn't wanted,
// install the rest in one request.
import { useEffect, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { Puzzle } from "lucide-react";
import { failureText, type CollectionImportResult } from "@/lib/api";
import { contentKeys, useCollectionPreview, useImportCollection } from "@/lib/query/content";
import { toast } from "@/lib/stores/toast-store";
import { Button } from "@/components/ui/controls";
import { DialogFrame, DialogHeading, ErrorLine } from "@/components/ui/dialog-frame";
import { importButtonText, importResultLine } from "./rules";

export function CollectionImportDialog({ instanceId, onClose }: { instanceId: string; onClose: () => void }) {
  const [text, setText] = useState("");
  const [submitted, setSubmitted] = useState<string | null>(null);
  const [unticked, setUnticked] = useState<Set<string>>(() => new Set());
  const [result, setResult] = useState<CollectionImportResult | null>(null);
  const preview = useCollectionPreview(submitted);
  const importer = useImportCollection(instanceId);
  const importing = importer.isPending;
  const qc = useQueryClient();

  // A failed lookup is kept for this visit only: reopening the dialog looks it up anew.
  useEffect(
    () => () =>
      qc.removeQueries({
        queryKey: contentKeys.collectionPreview("").slice(0, 1),
        predicate: (q) => q.state.status === "error",
      }),
    [qc],
  );

  const items = preview.data?.items ?? [];
  const count = preview.data ? items.length - items.filter((i) => unticked.has(i.project_id)).length : 0;

  const lookUp = () => {
    const trimmed = text.trim();
    if (trimmed === "") return;
    setUnticked(new Set());
    setSubmitted(trimmed);
  };

  const toggle = (id: string) =>
    setUnticked((set) => {
      const next = new Set(set);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const runImport = async () => {
    if (!submitted) return;
    try {
      const answer = await importer.mutateAsync({
        collection: submitted,
        selectedProjectIds: items.filter((i) => !unticked.has(i.project_id)).map((i) => i.project_id),
      });
      setResult(answer);
    } catch (e) {
      toast.error(failureText(e, "Couldn't import this collection."));
    }
  };

  if (result) {
    return (
      <DialogFrame layer="content" variant="form">
        <DialogHeading title={result.collection_name} />
        <p className="text-sm">{importResultLine(result.installed.length, result.skipped.length)}</p>
        {result.skipped.length > 0 && (
          <ul className="flex flex-col gap-1 text-sm" data-testid="skipped">
            {result.skipped.map((s) => (
              <li key={s.project_id} className="text-muted">
                {s.name} — {s.reason}
              </li>
            ))}
          </ul>
        )}
        <div className="flex justify-end">
          <Button onClick={onClose}>Done</Button>
        </div>
      </DialogFrame>
    );
  }

  const lookingUp = preview.isFetching;

  return (
    <DialogFrame layer="content" variant="form">
      <DialogHeading
        title="Import a Modrinth collection"
        subtitle="Paste a collection URL or ID to batch-install everything in it onto this instance."
      />
      <div className="flex gap-2">
        <input
          aria-label="Collection URL or ID"
          placeholder="https://modrinth.com/collection/..."
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") lookUp();
          }}
          className="h-10 flex-1 rounded-lg border border-border bg-surface px-3 text-sm"
        />
        <Button variant="ghost" onClick={lookUp} disabled={text.trim() === "" || lookingUp}>
          Look up
        </Button>
      </div>
      {lookingUp && <p className="text-sm text-muted">Looking up collection...</p>}
      {!lookingUp && preview.isError && <ErrorLine text={failureText(preview.error, "Couldn't find that collection.")} />}
      {preview.data && (
        <div className="flex flex-col gap-2">
          <div className="flex items-baseline justify-between">
            <h3 className="font-semibold">{preview.data.name}</h3>
            <span className="text-xs text-muted">{items.length} projects</span>
          </div>
          <div className="flex max-h-64 flex-col gap-1 overflow-y-auto">
            {items.map((item) => (
              <label key={item.project_id} className="flex items-center gap-3 rounded-lg px-2 py-1 text-sm hover:bg-white/5">
                <input
                  type="checkbox"
                  checked={!unticked.has(item.project_id)}
                  onChange={() => toggle(item.project_id)}
                />
                {item.icon_url ? (
                  <img src={item.icon_url} alt="" className="h-7 w-7 rounded-md object-cover" />
                ) : (
                  <Puzzle className="h-7 w-7 p-1 text-muted" aria-hidden />
                )}
                {item.name}
              </label>
            ))}
          </div>
        </div>
      )}
      <div className="flex justify-end gap-2">
        <Button variant="ghost" onClick={onClose} disabled={importing}>
          Cancel
        </Button>
        <Button onClick={runImport} disabled={!preview.data || count === 0 || importing}>
          {importing ? "Importing..." : importButtonText(count)}
        </Button>
      </div>
    </DialogFrame>
  );
}
