"use client";
// "New instance": name, release, loader and loader version, an optional existing game folder; then the offer to
// download the game files at once.
import { useState } from "react";
import { Button } from "@/components/ui/controls";
import { failureText, type MinecraftInstance } from "@/lib/api";
import { getHost } from "@/lib/bridge/host";
import { capitalise, LOADERS, loaderLabel } from "@/lib/instance-forms";
import { useCreateInstance, useLoaderVersions, useMinecraftVersions } from "@/lib/query/instances";
import { DialogBody, DialogFooter, DialogFrame, ErrorLine, Field, inputClass } from "./dialog-frame";
import { InstallGameFilesPrompt } from "./install-game-files-prompt";

// The release select and the loader-version select, shared with the version-change dialog.
export function ReleaseSelect({
  id,
  value,
  onChange,
}: {
  id: string;
  value: string;
  onChange: (value: string) => void;
}) {
  const versions = useMinecraftVersions();
  const releases = (versions.data ?? []).filter((v) => v.type === "release");
  return (
    <>
      <select
        id={id}
        className={inputClass}
        value={value}
        disabled={versions.isLoading}
        onChange={(e) => onChange(e.target.value)}
      >
        <option value="">{versions.isLoading ? "Loading versions..." : "Select a version"}</option>
        {releases.map((v) => (
          <option key={v.id} value={v.id}>
            {v.id}
          </option>
        ))}
      </select>
      {versions.isError && (
        <RetryLine
          text={failureText(versions.error, "Couldn't load Minecraft versions.")}
          onRetry={() => void versions.refetch()}
        />
      )}
    </>
  );
}

export function LoaderVersionSelect({
  id,
  loader,
  gameVersion,
  value,
  onChange,
}: {
  id: string;
  loader: string;
  gameVersion: string;
  value: string | null;
  onChange: (value: string | null) => void;
}) {
  const versions = useLoaderVersions(loader, gameVersion, loader !== "vanilla");
  return (
    <>
      <select
        id={id}
        className={inputClass}
        value={value ?? ""}
        disabled={versions.isLoading}
        onChange={(e) => onChange(e.target.value === "" ? null : e.target.value)}
      >
        <option value="">{versions.isLoading ? "Loading..." : "Recommended"}</option>
        {(versions.data ?? []).map((v) => (
          <option key={v} value={v}>
            {v}
          </option>
        ))}
      </select>
      {versions.isError && (
        <RetryLine
          text={failureText(versions.error, `Couldn't load ${loaderLabel(loader)} versions.`)}
          onRetry={() => void versions.refetch()}
        />
      )}
    </>
  );
}

function RetryLine({ text, onRetry }: { text: string; onRetry: () => void }) {
  return (
    <div className="flex items-center gap-2">
      <p className="flex-1 text-xs text-danger">{text}</p>
      <Button size="sm" variant="ghost" onClick={onRetry}>
        Retry
      </Button>
    </div>
  );
}

export function CreateInstanceDialog({ onClose }: { onClose: () => void }) {
  const [name, setName] = useState("");
  const [gameVersion, setGameVersion] = useState("");
  const [loader, setLoader] = useState<string>("fabric");
  const [loaderVersion, setLoaderVersion] = useState<string | null>(null);
  const [folder, setFolder] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [created, setCreated] = useState<MinecraftInstance | null>(null);
  const create = useCreateInstance();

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
      <DialogFrame key="created" title="Instance created" onClose={onClose}>
        <InstallGameFilesPrompt instance={created} onDone={onClose} />
      </DialogFrame>
    );
  }

  const canCreate = name.trim() !== "" && gameVersion !== "" && !create.isPending;
  return (
    <DialogFrame title="New instance" onClose={onClose}>
      <DialogBody>
        <Field label="Name">
          {(id) => (
            <input
              id={id}
              className={inputClass}
              placeholder="Tolvar Survival"
              value={name}
              onChange={(e) => setName(e.target.value)}
            />
          )}
        </Field>
        <Field label="Minecraft version">
          {(id) => <ReleaseSelect id={id} value={gameVersion} onChange={setGameVersion} />}
        </Field>
        <Field label="Loader">
          {(id) => (
            <select
              id={id}
              className={inputClass}
              value={loader}
              onChange={(e) => {
                setLoader(e.target.value);
                setLoaderVersion(null);
              }}
            >
              {LOADERS.map((l) => (
                <option key={l} value={l}>
                  {capitalise(l)}
                </option>
              ))}
            </select>
          )}
        </Field>
        {loader !== "vanilla" && (
          <Field label="Loader version">
            {(id) => (
              <LoaderVersionSelect
                id={id}
                loader={loader}
                gameVersion={gameVersion}
                value={loaderVersion}
                onChange={setLoaderVersion}
              />
            )}
          </Field>
        )}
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
