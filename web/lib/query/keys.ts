// Query keys of the page cache and their stale times. Keys are arrays; invalidation matches by prefix.
export const instanceKeys = {
  all: ["instances"] as const,
  detail: (id: string | null | undefined) => ["instances", id ?? "none"] as const,
  validation: (id: string | null | undefined) => ["instances", id ?? "none", "validation"] as const,
  health: (id: string | null | undefined) => ["instances", id ?? "none", "health"] as const,
};

export const queryKeys = {
  instances: instanceKeys,
  loaderVersions: (loader: string, gameVersion: string) => ["loader-versions", loader, gameVersion] as const,
  minecraftVersions: ["minecraft-versions"] as const,
  modpackUpdate: (id: string | null | undefined) => ["modpack-update", id ?? null] as const,
  modSearch: (filters: unknown) => ["mod-search", filters] as const,
  installedMods: (id: string | null | undefined) => ["installed-mods", id ?? null] as const,
  modUpdates: (id: string | null | undefined) => ["mod-updates", id ?? null] as const,
  session: ["auth-session"] as const,
  accounts: ["auth-accounts"] as const,
  settings: ["settings"] as const,
  backgroundImage: ["background-image"] as const,
  skin: (profileId: string | null | undefined) => ["skin", profileId ?? null] as const,
  skinLibrary: (profileId: string | null | undefined) => ["skin-library", profileId ?? null] as const,
  accountSkins: ["account-skins"] as const,
  ownedCapes: ["owned-capes"] as const,
  screenshots: (id: string | null | undefined) => ["screenshots", id ?? null] as const,
  networkStatus: ["network-status"] as const,
  gpus: ["system-gpus"] as const,
  systemMemory: ["system-memory"] as const,
  servers: (id: string | null | undefined) => ["servers", id ?? null] as const,
  serverPing: (address: string) => ["server-ping", address] as const,
  worlds: (id: string | null | undefined) => ["worlds", id ?? null] as const,
  modProject: (source: string, projectId: string) => ["mod-project", source, projectId] as const,
  collectionPreview: (collection: string) => ["collection-preview", collection] as const,
  modProfiles: (id: string | null | undefined) => ["mod-profiles", id ?? null] as const,
  resourcepackOrder: (id: string | null | undefined) => ["resourcepack-order", id ?? null] as const,
  storageReport: ["storage-report"] as const,
  evolutionSnapshots: (id: string | null | undefined) => ["evolution-snapshots", id ?? null] as const,
  evolutionHistory: (id: string | null | undefined) => ["evolution-history", id ?? null] as const,
  interruptedMigration: (id: string | null | undefined) => ["interrupted-migration", id ?? null] as const,
};

// Stale times in milliseconds by key family; families not listed use the library default (0).
export const STALE_TIMES: Record<string, number> = {
  instances: 10_000,
  "instances/validation": 5_000,
  "instances/health": 30_000,
  "minecraft-versions": 3_600_000,
  "modpack-update": 600_000,
  "mod-search": 60_000,
  "mod-updates": 300_000,
  "auth-session": 60_000,
  "auth-accounts": 60_000,
  settings: 60_000,
  "background-image": 60_000,
  "account-skins": 60_000,
  "owned-capes": 60_000,
  "network-status": 15_000,
  "system-gpus": Infinity,
  "system-memory": Infinity,
  "server-ping": 15_000,
  "interrupted-migration": 60_000,
};

export const NETWORK_REFETCH_INTERVAL = 30_000;

export function staleTimeOf(key: readonly unknown[]): number {
  const family = String(key[0]);
  if (family === "instances" && key.length === 1) return STALE_TIMES.instances;
  if (family === "instances" && key.length === 3) return STALE_TIMES[`instances/${String(key[2])}`] ?? 0;
  if (family === "instances") return 0;
  return STALE_TIMES[family] ?? 0;
}
