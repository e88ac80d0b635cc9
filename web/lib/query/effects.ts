// What each change does to the cache, as plain functions over a QueryClient so the hooks and the tests share
// them. Each runs only after the command succeeded.
import type { QueryClient } from "@tanstack/react-query";
import { instanceKeys, queryKeys } from "./keys";

type Id = string | null | undefined;

const inv = (qc: QueryClient, ...keys: ReadonlyArray<readonly unknown[]>) =>
  Promise.all(keys.map((queryKey) => qc.invalidateQueries({ queryKey }))).then(() => undefined);

export const effects = {
  instancesChanged: (qc: QueryClient) => inv(qc, instanceKeys.all),
  instanceUpdated: async (qc: QueryClient, returnedId: string) => {
    await inv(qc, instanceKeys.all);
    await inv(qc, instanceKeys.detail(returnedId));
  },
  modpackUpdated: (qc: QueryClient, id: Id) =>
    inv(qc, instanceKeys.all, queryKeys.modpackUpdate(id), queryKeys.installedMods(id)),
  contentInstalled: (qc: QueryClient, id: Id) => inv(qc, queryKeys.installedMods(id), queryKeys.modUpdates(id)),
  contentChanged: (qc: QueryClient, id: Id) => inv(qc, queryKeys.installedMods(id)),
  sessionReplaced: (qc: QueryClient, session: unknown) => {
    qc.setQueryData(queryKeys.session, session ?? null);
    return inv(qc, queryKeys.accounts);
  },
  accountsReplaced: (qc: QueryClient, accounts: unknown) => {
    qc.setQueryData(queryKeys.accounts, accounts);
    return inv(qc, queryKeys.session);
  },
  backgroundChanged: (qc: QueryClient) => inv(qc, queryKeys.backgroundImage),
  skinLibraryChanged: (qc: QueryClient, profileId: Id) => inv(qc, queryKeys.skinLibrary(profileId)),
  activeSkinChanged: (qc: QueryClient, profileId: Id) =>
    inv(qc, queryKeys.skinLibrary(profileId), queryKeys.skin(profileId)),
  capesChanged: (qc: QueryClient) => inv(qc, queryKeys.ownedCapes),
  screenshotsChanged: (qc: QueryClient, id: Id) => inv(qc, queryKeys.screenshots(id)),
  settingsReplaced: (qc: QueryClient, settings: unknown) => {
    qc.setQueryData(queryKeys.settings, settings);
  },
};
