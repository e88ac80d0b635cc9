// Every mutation of the shared hooks as plain options over a QueryClient: the command it runs and what it does
// to the cache afterwards. The hooks wrap these one to one; the tests run them through the library directly.
import type { MutationOptions, QueryClient } from "@tanstack/react-query";
import { api, type ByteSource } from "@/lib/api";
import { deleteEach, effects } from "./effects";
import type { AuthSession, Instance } from "./hooks";

type Id = string | null | undefined;
// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Options<V = any, R = any> = MutationOptions<R, Error, V>;

const make = <V, R>(
  mutationFn: (value: V) => Promise<R>,
  after?: (result: R) => Promise<unknown> | unknown,
): Options<V, R> => ({ mutationFn, onSuccess: after ? (result) => after(result) : undefined });

type NewSkin = { variant: string; name?: string | null };

export const MUTATIONS = {
  // Instances
  createInstance: (qc: QueryClient) =>
    make((request: Record<string, unknown>) => api.instances.create<Instance>(request), () => effects.instancesChanged(qc)),
  deleteInstance: (qc: QueryClient) =>
    make(
      (v: { id: string; deleteFiles: boolean }) => api.instances.delete(v.id, v.deleteFiles),
      () => effects.instancesChanged(qc),
    ),
  duplicateInstance: (qc: QueryClient) =>
    make(
      (v: { id: string; newName: string }) => api.instances.duplicate<Instance>(v.id, v.newName),
      () => effects.instancesChanged(qc),
    ),
  updateInstance: (qc: QueryClient) =>
    make(
      (instance: Instance) => api.instances.update<Instance>(instance),
      (returned) => effects.instanceUpdated(qc, returned.id),
    ),
  // Content and modpacks
  updateModpack: (qc: QueryClient, id: Id) =>
    make((versionId: string) => api.modpacks.update(id, versionId), () => effects.modpackUpdated(qc, id)),
  installMod: (qc: QueryClient, id: Id) =>
    make((request: Record<string, unknown>) => api.mods.install(request), () => effects.contentInstalled(qc, id)),
  updateMod: (qc: QueryClient, id: Id) =>
    make((modId: string) => api.mods.update(id, modId), () => effects.contentInstalled(qc, id)),
  identifyModBytes: (qc: QueryClient, id: Id) =>
    make((bytes: ByteSource) => api.mods.identifyBytes(id, bytes), () => effects.contentInstalled(qc, id)),
  identifyModFile: (qc: QueryClient, id: Id) =>
    make((filePath: string) => api.mods.identifyFile(id, filePath), () => effects.contentInstalled(qc, id)),
  scanUntrackedMods: (qc: QueryClient, id: Id) =>
    make((_: void) => api.mods.scanUntracked(id), () => effects.contentInstalled(qc, id)),
  setModEnabled: (qc: QueryClient, id: Id) =>
    make(
      (v: { modId: string; enabled: boolean }) => api.mods.setEnabled(id, v.modId, v.enabled),
      () => effects.contentChanged(qc, id),
    ),
  uninstallMod: (qc: QueryClient, id: Id) =>
    make((modId: string) => api.mods.uninstall(id, modId), () => effects.contentChanged(qc, id)),
  installModpack: (qc: QueryClient) =>
    make(
      (v: { source: string; projectId: string; versionId: string }) =>
        api.modpacks.install(v.source, v.projectId, v.versionId),
      () => effects.modpackInstalled(qc),
    ),
  // Accounts
  switchAccount: (qc: QueryClient) =>
    make(
      (profileId: string) => api.auth.switchAccount<AuthSession>(profileId),
      (session) => effects.sessionReplaced(qc, session),
    ),
  signOut: (qc: QueryClient) => make((_: void) => api.auth.logout(), () => effects.sessionReplaced(qc, null)),
  removeAccount: (qc: QueryClient) =>
    make(
      (profileId: string) => api.auth.removeAccount<AuthSession[]>(profileId),
      (accounts) => effects.accountsReplaced(qc, accounts),
    ),
  // Background
  setBackgroundImage: (qc: QueryClient) =>
    make((filePath: string) => api.background.set(filePath), () => effects.backgroundChanged(qc)),
  resetBackgroundImage: (qc: QueryClient) =>
    make((_: void) => api.background.reset(), () => effects.backgroundChanged(qc)),
  // Skins and capes
  addSkin: (qc: QueryClient, profile: Id) =>
    make(
      (v: NewSkin & { filePath: string }) => api.skins.add(profile, v.filePath, v.variant, v.name),
      () => effects.skinLibraryChanged(qc, profile),
    ),
  addSkinBytes: (qc: QueryClient, profile: Id) =>
    make(
      (v: NewSkin & { bytes: ByteSource }) => api.skins.addBytes(profile, v.bytes, v.variant, v.name),
      () => effects.skinLibraryChanged(qc, profile),
    ),
  addSkinFromUrl: (qc: QueryClient, profile: Id) =>
    make(
      (v: NewSkin & { url: string }) => api.skins.addFromUrl(profile, v.url, v.variant, v.name),
      () => effects.skinLibraryChanged(qc, profile),
    ),
  importSkinByUsername: (qc: QueryClient, profile: Id) =>
    make(
      (username: string) => api.skins.importByUsername(profile, username),
      () => effects.skinLibraryChanged(qc, profile),
    ),
  renameSkin: (qc: QueryClient, profile: Id) =>
    make(
      (v: { skinId: string; name: string | null }) => api.skins.rename(profile, v.skinId, v.name),
      () => effects.skinLibraryChanged(qc, profile),
    ),
  setSkinFavorite: (qc: QueryClient, profile: Id) =>
    make(
      (v: { skinId: string; favorite: boolean }) => api.skins.setFavorite(profile, v.skinId, v.favorite),
      () => effects.skinLibraryChanged(qc, profile),
    ),
  deleteSkin: (qc: QueryClient, profile: Id) =>
    make((skinId: string) => api.skins.delete(profile, skinId), () => effects.skinLibraryChanged(qc, profile)),
  syncMineSkin: (qc: QueryClient, profile: Id) =>
    make(
      (v: { skinId: string; force: boolean }) => api.skins.syncMineSkin(profile, v.skinId, v.force),
      () => effects.skinLibraryChanged(qc, profile),
    ),
  selectSkin: (qc: QueryClient, profile: Id) =>
    make((skinId: string) => api.skins.select(profile, skinId), () => effects.activeSkinChanged(qc, profile)),
  clearActiveSkin: (qc: QueryClient, profile: Id) =>
    make((_: void) => api.skins.clearActive(profile), () => effects.activeSkinChanged(qc, profile)),
  exportSkin: (_qc: QueryClient, profile: Id) =>
    make((v: { skinId: string; destPath: string }) => api.skins.export(profile, v.skinId, v.destPath)),
  setActiveCape: (qc: QueryClient) =>
    make((capeId: string) => api.skins.setActiveCape(capeId), () => effects.capesChanged(qc)),
  clearActiveCape: (qc: QueryClient) => make((_: void) => api.skins.clearActiveCape(), () => effects.capesChanged(qc)),
  // Screenshots: every delete at once; the list is refreshed whatever the outcome.
  deleteScreenshots: (qc: QueryClient, id: Id): Options<string[], { deleted: number; failed: number }> => ({
    mutationFn: (names: string[]) => deleteEach(names, (name) => api.screenshots.delete(id, name)),
    onSettled: () => effects.screenshotsChanged(qc, id),
  }),
} satisfies Record<string, (qc: QueryClient, arg?: Id) => Options>;
