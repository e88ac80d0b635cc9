// Test helpers over a bare query client: seed keys so that invalidations show, and read which were invalidated.
import { QueryClient } from "@tanstack/react-query";

export function seededClient(keys: ReadonlyArray<readonly unknown[]>): QueryClient {
  const qc = new QueryClient();
  for (const k of keys) qc.setQueryData(k, "seed");
  return qc;
}

// The invalidated keys as sorted JSON texts.
export const staleKeys = (qc: QueryClient) =>
  qc
    .getQueryCache()
    .getAll()
    .filter((q) => q.state.isInvalidated)
    .map((q) => JSON.stringify(q.queryKey))
    .sort();
