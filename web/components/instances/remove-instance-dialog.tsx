"use client";
// "Remove <name>?": drops the instance from the list, and on request its files (never an imported one's).
import { useState } from "react";
import { Button } from "@/components/ui/controls";
import { DialogBody, DialogFooter, DialogFrame, DialogHeader, ErrorLine } from "@/components/ui/dialog-frame";
import { failureText, type MinecraftInstance } from "@/lib/api";
import { useDeleteInstance } from "@/lib/query/instances";
import { toast } from "@/lib/stores/toast-store";

export function RemoveInstanceDialog({ instance, onClose }: { instance: MinecraftInstance; onClose: () => void }) {
  const [deleteFiles, setDeleteFiles] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const remove = useDeleteInstance();

  const submit = async () => {
    setError(null);
    try {
      await remove.mutateAsync({ id: instance.id, deleteFiles: deleteFiles && !instance.imported });
      toast.info(`Removed ${instance.name}.`);
      onClose();
    } catch (e) {
      setError(failureText(e, "Couldn't remove this instance."));
    }
  };

  return (
    <DialogFrame layer="instance" escape="hold" className="w-[440px]">
      <DialogHeader title={`Remove ${instance.name}?`} />
      <DialogBody>
        <p className="text-muted">This removes it from Tolvar Launcher&apos;s instance list.</p>
        <label className="flex items-start gap-2">
          <input
            type="checkbox"
            className="mt-0.5"
            checked={deleteFiles && !instance.imported}
            disabled={instance.imported || remove.isPending}
            onChange={(e) => setDeleteFiles(e.target.checked)}
          />
          <span>
            Also delete its files from disk (mods, worlds, config — everything).
            {instance.imported &&
              " Not available for imported instances — you'll need to delete that folder yourself."}
          </span>
        </label>
        <ErrorLine text={error} />
      </DialogBody>
      <DialogFooter>
        <Button variant="ghost" disabled={remove.isPending} onClick={onClose}>
          Cancel
        </Button>
        <Button variant="danger" disabled={remove.isPending} onClick={() => void submit()}>
          {remove.isPending ? "Removing..." : "Remove"}
        </Button>
      </DialogFooter>
    </DialogFrame>
  );
}
