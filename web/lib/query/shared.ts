// What the area modules of the query layer share: the scope of a query, the mutation record, invalidation and
// the stale-time table.
import { useMutation, useQueryClient, type MutationOptions, type QueryClient } from "@tanstack/react-query";

// The instance or profile a query or mutation is about; absent while none is chosen.
export type Id = string | null | undefined;

// A mutation as a plain options record: the command it runs and what it does to the cache afterwards, so the
// tests run it through the library without React.
// eslint-disable-next-line @typescript-eslint/no-explicit-any -- a table of records of differing value types
export type Mutation<V = any, R = any> = MutationOptions<R, Error, V>;

// An area's mutations by name, each built over the page's query client and, where it has one, its scope.
export type MutationTable = Record<string, (qc: QueryClient, scope?: Id) => Mutation>;

// A record whose cache effect runs only after the command succeeded.
export const mutation = <V, R>(
  mutationFn: (value: V) => Promise<R>,
  after?: (result: R) => Promise<unknown> | unknown,
): Mutation<V, R> => ({ mutationFn, onSuccess: after ? (result) => after(result) : undefined });

// The hook of one mutation record: the record over the page's query client.
export function mutationHook<A extends unknown[], V, R>(build: (qc: QueryClient, ...scope: A) => Mutation<V, R>) {
  return function useBoundMutation(...scope: A) {
    return useMutation(build(useQueryClient(), ...scope));
  };
}

// Marks every query under each key prefix stale and refetches the active ones.
export const invalidate = (qc: QueryClient, ...keys: ReadonlyArray<readonly unknown[]>) =>
  Promise.all(keys.map((queryKey) => qc.invalidateQueries({ queryKey }))).then(() => undefined);

// Stale times in milliseconds by key family; families not listed use the library default (0).
export const STALE_TIMES: Record<string, number> = {
  instances: 10_000,
  "instances/validation": 5_000,
  "instances/health": 30_000,
  "minecraft-versions": 3_600_000,
  "loader-game-versions": 3_600_000,
  "modpack-update": 600_000,
  "mod-search": 60_000,
  "mod-updates": 300_000,
  "auth-session": 60_000,
  "auth-accounts": 60_000,
  settings: 60_000,
  "background-image": 60_000,
  "account-skins": 60_000,
  "owned-capes": 60_000,
  "player-head": Infinity,
  "network-status": 15_000,
  "system-gpus": Infinity,
  "system-memory": Infinity,
  "server-ping": 15_000,
  "interrupted-migration": 60_000,
  "crash-analysis": Infinity,
};

export function staleTimeOf(key: readonly unknown[]): number {
  const family = String(key[0]);
  if (family === "instances" && key.length === 1) return STALE_TIMES.instances;
  if (family === "instances" && key.length === 3) return STALE_TIMES[`instances/${String(key[2])}`] ?? 0;
  if (family === "instances") return 0;
  return STALE_TIMES[family] ?? 0;
}
