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
  modpackInstalled: (qc: QueryClient) => inv(qc, instanceKeys.all),
  screenshotsChanged: (qc: QueryClient, id: Id) => inv(qc, queryKeys.screenshots(id)),
  settingsReplaced: (qc: QueryClient, settings: unknown) => {
    qc.setQueryData(queryKeys.settings, settings);
  },
};

// Runs every delete at once and counts the outcomes; the caller refreshes the list whatever happened.
export async function deleteEach(
  names: readonly string[],
  remove: (name: string) => Promise<unknown>,
): Promise<{ deleted: number; failed: number }> {
  const outcomes = await Promise.allSettled(names.map((name) => remove(name)));
  const deleted = outcomes.filter((o) => o.status === "fulfilled").length;
  return { deleted, failed: outcomes.length - deleted };
}

export interface SharedLog {
  log_url: string | null;
  crash_report_url: string | null;
}

// The clipboard text of a shared log (one line per address present) and the link to remember.
export function sharedLogText(shared: SharedLog): { text: string; link: string | null } {
  const lines: string[] = [];
  if (shared.log_url) lines.push(`Log: ${shared.log_url}`);
  if (shared.crash_report_url) lines.push(`Crash report: ${shared.crash_report_url}`);
  return { text: lines.join("\n"), link: shared.log_url || shared.crash_report_url || null };
}

export const SEARCH_PAGE_SIZE = 20;

// The offset of the next search page: the results received so far, while they are fewer than the last
// page's total; undefined when there is no further page.
export function nextSearchOffset(pages: ReadonlyArray<{ hits: readonly unknown[]; total_hits: number }>): number | undefined {
  if (pages.length === 0) return 0;
  // A page without results ends the list even when the total promises more.
  if (pages[pages.length - 1].hits.length === 0) return undefined;
  const received = pages.reduce((n, page) => n + page.hits.length, 0);
  return received < pages[pages.length - 1].total_hits ? received : undefined;
}
