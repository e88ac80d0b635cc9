"use client";
// The game-version picker of the create and version-change dialogs: a release of Minecraft, a loader and, for
// a loader other than vanilla, its version ("Recommended" is none). A list that fails to load shows its error and
// "Retry".
import { Button } from "@/components/ui/controls";
import { failureText } from "@/lib/api";
import { LOADERS, loaderLabel } from "@/lib/instance-forms";
import { useLoaderVersions, useMinecraftVersions } from "@/lib/query/instances";
import { Field, inputClass } from "./form-fields";

export interface GameVersionChoice {
  gameVersion: string;
  loader: string;
  // null: the recommended one.
  loaderVersion: string | null;
}

function ReleaseSelect({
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

function LoaderVersionSelect({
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

export function GameVersionPicker({
  value,
  onChange,
  versionLabel,
  loaderFieldLabel,
  loaderName,
}: {
  value: GameVersionChoice;
  onChange: (value: GameVersionChoice) => void;
  versionLabel: string;
  loaderFieldLabel: string;
  // How a loader is named in the loader select.
  loaderName: (loader: string) => string;
}) {
  return (
    <>
      <Field label={versionLabel}>
        {(id) => (
          <ReleaseSelect
            id={id}
            value={value.gameVersion}
            onChange={(gameVersion) => onChange({ ...value, gameVersion })}
          />
        )}
      </Field>
      <Field label={loaderFieldLabel}>
        {(id) => (
          <select
            id={id}
            className={inputClass}
            value={value.loader}
            onChange={(e) => onChange({ ...value, loader: e.target.value, loaderVersion: null })}
          >
            {LOADERS.map((l) => (
              <option key={l} value={l}>
                {loaderName(l)}
              </option>
            ))}
          </select>
        )}
      </Field>
      {value.loader !== "vanilla" && (
        <Field label="Loader version">
          {(id) => (
            <LoaderVersionSelect
              id={id}
              loader={value.loader}
              gameVersion={value.gameVersion}
              value={value.loaderVersion}
              onChange={(loaderVersion) => onChange({ ...value, loaderVersion })}
            />
          )}
        </Field>
      )}
    </>
  );
}
