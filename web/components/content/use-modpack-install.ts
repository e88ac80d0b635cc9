"use client";
// Creating an instance from one modpack version, for the callers of the modpack dialog. An install that fails
// after making its instance keeps it: the failure's text then names it, so that a second try making a second
// instance is no surprise.
import { failureText, type MinecraftInstance } from "@/lib/api";
import { useInstallModpack } from "@/lib/query/content";
import { useReadInstances } from "@/lib/query/instances";
import { keptPackInstance, packFailureText } from "./rules";

export type PackInstallOutcome = { instance: MinecraftInstance; failure: null } | { instance: null; failure: string };

export function useModpackInstall() {
  const install = useInstallModpack();
  const readInstances = useReadInstances();
  const listedIds = () =>
    readInstances().then(
      (list) => new Set(list.map((i) => i.id)),
      () => null,
    );
  return async (request: { source: string; projectId: string; versionId: string }): Promise<PackInstallOutcome> => {
    const before = await listedIds();
    try {
      return { instance: await install.mutateAsync(request), failure: null };
    } catch (e) {
      const message = failureText(e, "Couldn't create the instance.");
      // The list read again also shows the kept instance on the pages.
      const after = before ? await readInstances().catch(() => null) : null;
      const kept = before && after ? keptPackInstance(before, after, request.projectId, request.versionId) : null;
      return { instance: null, failure: packFailureText(message, kept) };
    }
  };
}
