"use client";
// The connection state: asked on mount and every half minute, and replaced by every status event.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { api, type NetworkStatus } from "@/lib/api";
import { useNativeEvent } from "@/lib/use-native-event";
import { STALE_TIMES } from "./shared";

export const networkKeys = {
  status: ["network-status"] as const,
};

export const NETWORK_REFETCH_INTERVAL = 30_000;

export function useNetworkStatus() {
  const qc = useQueryClient();
  useNativeEvent<NetworkStatus>("network://status", (status) => qc.setQueryData(networkKeys.status, status));
  return useQuery({
    queryKey: networkKeys.status,
    queryFn: () => api.network.getStatus(),
    staleTime: STALE_TIMES["network-status"],
    refetchInterval: NETWORK_REFETCH_INTERVAL,
  });
}
