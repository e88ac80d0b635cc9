// The content browser's first search, sent as its link is pressed rather than once the page has rendered: the
// record the page's first render asks for, from the stored filters and the selected instance as the cache holds
// it, so the page finds the search under way under the same key.
import type { QueryClient } from "@tanstack/react-query";
import type { Instance, NetworkStatus } from "@/lib/api";
import { prefetchModSearch } from "@/lib/query/content";
import { instanceKeys } from "@/lib/query/instances";
import { networkKeys } from "@/lib/query/network";
import { defaultInstanceId, useAppStore } from "@/lib/stores/app-store";
import { isOffline, searchQueryOf } from "./rules";

export function startFirstSearch(qc: QueryClient): void {
  const store = useAppStore.getState();
  const instances = qc.getQueryData<Instance[]>(instanceKeys.all);
  // Offline or the instance list not read yet: the page decides itself.
  if (isOffline(qc.getQueryData<NetworkStatus>(networkKeys.status)) || !instances) return;
  // Without a selection, the instance the page selects as it opens (the home page, still shown until then, keeps
  // its own choice).
  const id = store.selectedInstanceId ?? defaultInstanceId(instances);
  const instance = qc.getQueryData<Instance>(instanceKeys.detail(id)) ?? instances.find((i) => i.id === id);
  const { modFilters } = store;
  void prefetchModSearch(qc, searchQueryOf(modFilters, modFilters.query, instance));
}
