"use client";
// The game-version picker of the create and version-change dialogs: a release of Minecraft, a loader and, for
// a loader other than vanilla, its version ("Recommended" is none). A list that fails to load shows its error and
// "Retry". Releases the loader's metadata does not name are marked; a release without any loader version says
// so, and `useLoaderAvailability` keeps the dialog's action off for it.
import { Button } from "@/components/ui/controls";
import { failureText } from "@/lib/api";
import { LOADERS, loaderLabel } from "@/lib/instance-forms";
import { useLoaderGameVersions, useLoaderVersions, useMinecraftVersions } from "@/lib/query/instances";
import { Field, inputClass } from "./form-fields";

export interface GameVersionChoice {
  gameVersion: string;
  loader: string;
  // null: the recommended one.
  loaderVersion: string | null;
}

export interface LoaderAvailability {
  // False while the loader's versions for the release load, or when it has none.
  ready: boolean;
  // Why the release cannot have the loader.
  reason: string | null;
}

// The loader's version list for the chosen release decides: empty means no loader version exists there, so an
// instance made from the choice could never start. A list that fails to load leaves the choice usable.
export function useLoaderAvailability({ gameVersion, loader }: GameVersionChoice): LoaderAvailability {
  const versions = useLoaderVersions(loader, gameVersion, loader !== "vanilla");
  if (loader === "vanilla" || gameVersion === "") return { ready: true, reason: null };
  if (versions.isLoading) return { ready: false, reason: null };
  if (versions.data?.length === 0)
    return {
      ready: false,
      reason: `${loaderLabel(loader)} isn't available for Minecraft ${gameVersion}. Pick another version or loader.`,
    };
  return { ready: true, reason: null };
}

function ReleaseSelect({
  id,
  loader,
  value,
  onChange,
}: {
  id: string;
  loader: string;
  value: string;
  onChange: (value: string) => void;
}) {
  const versions = useMinecraftVersions();
  const releases = (versions.data ?? []).filter((v) => v.type === "release");
  const named = useLoaderGameVersions(loader, loader !== "vanilla");
  const supported = loader !== "vanilla" && named.data ? new Set(named.data) : null;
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
            {supported && !supported.has(v.id) ? `${v.id} (no ${loaderLabel(loader)})` : v.id}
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
  const { reason } = useLoaderAvailability({ gameVersion, loader, loaderVersion: value });
  return (
    <>
      <select
        id={id}
        className={inputClass}
        value={value ?? ""}
        disabled={versions.isLoading}
        onChange={(e) => onChange(e.target.value === "" ? null : e.target.value)}
      >
        <option value="">{versions.isLoading ? "Loading..." : reason ? "None available" : "Recommended"}</option>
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
      {reason && (
        <p role="alert" className="text-xs text-danger">
          {reason}
        </p>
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
            loader={value.loader}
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
