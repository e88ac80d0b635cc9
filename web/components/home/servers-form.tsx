"use client";
// The inline form that adds a server or edits one.
import { useState, type FormEvent, type KeyboardEvent } from "react";
import { Button } from "@/components/ui/controls";
import { canSubmitServer } from "./servers-rules";

export interface ServerFormProps {
  initialName?: string;
  initialAddress?: string;
  submitLabel: string;
  pending: boolean;
  // Rejects with the failure the form shows.
  onSubmit: (name: string, address: string) => Promise<void>;
  onClose: () => void;
  errorText: (reason: unknown) => string;
}

export function ServerForm({
  initialName = "",
  initialAddress = "",
  submitLabel,
  pending,
  onSubmit,
  onClose,
  errorText,
}: ServerFormProps) {
  const [name, setName] = useState(initialName);
  const [address, setAddress] = useState(initialAddress);
  const [error, setError] = useState<string | null>(null);
  const allowed = canSubmitServer(name, address, pending);

  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    if (!allowed) return;
    setError(null);
    try {
      await onSubmit(name.trim(), address.trim());
    } catch (reason) {
      setError(errorText(reason));
    }
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Escape") {
      e.stopPropagation();
      onClose();
    }
  };
  const input = "h-9 rounded-lg border border-border bg-black/20 px-3 text-sm outline-none focus:border-accent";

  return (
    <form onSubmit={submit} className="rounded-xl border border-border bg-white/5 p-3">
      <div className="flex flex-wrap items-center gap-2">
        <input
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={onKey}
          placeholder="Server name"
          aria-label="Server name"
          className={`${input} min-w-0 flex-1`}
        />
        <input
          value={address}
          onChange={(e) => setAddress(e.target.value)}
          onKeyDown={onKey}
          placeholder="mc.example.com"
          aria-label="Server IP"
          autoFocus
          spellCheck={false}
          className={`${input} min-w-0 flex-1 font-mono`}
        />
        <Button type="submit" size="sm" disabled={!allowed}>
          {submitLabel}
        </Button>
        <Button variant="ghost" size="sm" onClick={onClose}>
          Cancel
        </Button>
      </div>
      {error && (
        <p role="alert" className="mt-2 text-xs text-danger">
          {error}
        </p>
      )}
    </form>
  );
}
