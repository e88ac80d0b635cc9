"use client";
// Facts of the machine: memory, graphics cards and the storage report.
import { useQuery } from "@tanstack/react-query";
import { api } from "@/lib/api";
import { STALE_TIMES } from "./shared";

export const systemKeys = {
  memory: ["system-memory"] as const,
  gpus: ["system-gpus"] as const,
  storageReport: ["storage-report"] as const,
};

export const useSystemMemory = () =>
  useQuery({ queryKey: systemKeys.memory, queryFn: () => api.system.getMemory(), staleTime: STALE_TIMES["system-memory"] });

export const useGpus = () =>
  useQuery({ queryKey: systemKeys.gpus, queryFn: () => api.system.getGpus(), staleTime: STALE_TIMES["system-gpus"] });
