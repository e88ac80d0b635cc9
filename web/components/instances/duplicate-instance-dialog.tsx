"use client";
// "Duplicate <name>": copies the instance under a new name.
import { useState } from "react";
import { Button } from "@/components/ui/controls";
import { DialogBody, DialogFooter, DialogFrame, DialogHeader, ErrorLine } from "@/components/ui/dialog-frame";
import { failureText, type MinecraftInstance } from "@/lib/api";
import { useDuplicateInstance } from "@/lib/query/instances";
import { toast } from "@/lib/stores/toast-store";
import { Field, inputClass } from "./form-fields";

export function DuplicateInstanceDialog({ instance, onClose }: { instance: MinecraftInstance; onClose: () => void }) {
  const [name, setName] = useState(`${instance.name} (copy)`);
  const [error, setError] = useState<string | null>(null);
  const duplicate = useDuplicateInstance();
  const trimmed = name.trim();

  const submit = async () => {
    setError(null);
    try {
      await duplicate.mutateAsync({ id: instance.id, newName: trimmed });
      toast.success(`Created "${trimmed}".`);
      onClose();
    } catch (e) {
      setError(failureText(e, "Couldn't duplicate this instance."));
    }
  };

  return (
    <DialogFrame layer="instance" escape="hold" className="w-[440px]">
      <DialogHeader title={`Duplicate ${instance.name}`} />
      <DialogBody>
        <p className="text-muted">
          Copies its mods, config, saves, and resource packs into a new instance. Shared libraries aren&apos;t
          re-downloaded, so this is fast.
        </p>
        <Field label="Name">
          {(id) => (
            <input
              id={id}
              className={inputClass}
              value={name}
              onChange={(e) => setName(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && trimmed && !duplicate.isPending) void submit();
              }}
            />
          )}
        </Field>
        <ErrorLine text={error} />
      </DialogBody>
      <DialogFooter>
        <Button variant="ghost" disabled={duplicate.isPending} onClick={onClose}>
          Cancel
        </Button>
        <Button disabled={!trimmed || duplicate.isPending} onClick={() => void submit()}>
          {duplicate.isPending ? "Duplicating..." : "Duplicate"}
        </Button>
      </DialogFooter>
    </DialogFrame>
  );
}
