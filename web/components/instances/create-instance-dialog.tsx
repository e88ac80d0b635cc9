"use client";
// "New instance": name, release, loader and loader version, an optional existing game folder; then the offer to
// download the game files at once.
import { useState } from "react";
import { Button } from "@/components/ui/controls";
import { DialogBody, DialogFooter, DialogFrame, DialogHeader, ErrorLine } from "@/components/ui/dialog-frame";
import { failureText, type MinecraftInstance } from "@/lib/api";
import { getHost } from "@/lib/bridge/host";
import { capitalise } from "@/lib/instance-forms";
import { useCreateInstance } from "@/lib/query/instances";
import { Field, inputClass } from "./form-fields";
import { GameVersionPicker, useLoaderAvailability, type GameVersionChoice } from "./game-version-picker";
import { InstallGameFilesPrompt } from "./install-game-files-prompt";

export function CreateInstanceDialog({ onClose }: { onClose: () => void }) {
  const [name, setName] = useState("");
  const [choice, setChoice] = useState<GameVersionChoice>({ gameVersion: "", loader: "fabric", loaderVersion: null });
  const { gameVersion, loader, loaderVersion } = choice;
  const [folder, setFolder] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [created, setCreated] = useState<MinecraftInstance | null>(null);
  const create = useCreateInstance();
  const available = useLoaderAvailability(choice);

  const pickFolder = async () => {
    try {
      const path = await getHost().dialog.open({ directory: true });
      if (path) setFolder(path);
    } catch {
      // A picker that fails to open leaves the choice as it was.
    }
  };

  const submit = async () => {
    setError(null);
    try {
      const instance = await create.mutateAsync({
        name: name.trim(),
        minecraft_version: gameVersion,
        loader,
        loader_version: loader === "vanilla" ? null : loaderVersion,
        java_path: null,
        existing_game_dir: folder,
      });
      setCreated(instance);
    } catch (e) {
      setError(failureText(e, "Something went wrong."));
    }
  };

  if (created) {
    return (
      <DialogFrame key="created" layer="instance" escape="hold">
        <DialogHeader title="Instance created" />
        <InstallGameFilesPrompt instance={created} onDone={onClose} />
      </DialogFrame>
    );
  }

  const canCreate = name.trim() !== "" && gameVersion !== "" && available.ready && !create.isPending;
  return (
    <DialogFrame layer="instance" escape="hold">
      <DialogHeader title="New instance" />
      <DialogBody>
        <Field label="Name">
          {(id) => (
            <input
              id={id}
              className={inputClass}
              placeholder="Tolvar Survival"
              value={name}
              onChange={(e) => setName(e.target.value)}
              onKeyDown={(e) => {
                if (e.key !== "Enter" || e.nativeEvent.isComposing) return;
                e.preventDefault();
                if (canCreate) void submit();
              }}
            />
          )}
        </Field>
        <GameVersionPicker
          value={choice}
          onChange={setChoice}
          versionLabel="Minecraft version"
          loaderFieldLabel="Loader"
          loaderName={capitalise}
        />
        <Field label="Folder">
          {(id) => (
            <div className="flex gap-2">
              <input
                id={id}
                readOnly
                className={inputClass}
                value={folder ?? "New folder (managed by Tolvar Launcher)"}
              />
              <Button variant="ghost" onClick={() => void pickFolder()}>
                Import...
              </Button>
              {folder && (
                <Button variant="ghost" onClick={() => setFolder(null)}>
                  Clear
                </Button>
              )}
            </div>
          )}
        </Field>
        <ErrorLine text={error} />
      </DialogBody>
      <DialogFooter>
        <Button variant="ghost" onClick={onClose}>
          Cancel
        </Button>
        <Button disabled={!canCreate} onClick={() => void submit()}>
          {create.isPending ? "Creating..." : "Create"}
        </Button>
      </DialogFooter>
    </DialogFrame>
  );
}
