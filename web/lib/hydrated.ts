"use client";
// False while React hydrates the exported HTML, true from the render after. A first render that shows what a
// request has already answered would not match that HTML, and React would throw the page away and render it
// again from nothing.
import { useSyncExternalStore } from "react";

const never = () => () => undefined;

export function useHydrated(): boolean {
  return useSyncExternalStore(
    never,
    () => true,
    () => false,
  );
}
