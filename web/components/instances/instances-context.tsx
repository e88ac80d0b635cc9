"use client";
// What every card of the instances page shares, read once by the page: the running games and whether the
// machine is online.
import { createContext, useContext } from "react";
import type { RunningTable } from "@/lib/query/launch";

export interface InstancesPageFacts {
  running: RunningTable;
  online: boolean;
}

export const InstancesPageContext = createContext<InstancesPageFacts>({ running: new Map(), online: false });

export const usePageFacts = () => useContext(InstancesPageContext);

export const useGameRuns = (instanceId: string) => usePageFacts().running.has(instanceId);

// Told when the focus enters or leaves an instance's card, its menus and dialogs included.
export const InstanceFocusContext = createContext<(id: string, inside: boolean) => void>(() => {});
