"use client";
// Work that waits for the page to be idle, and whether the page has settled after its first paint.
import { useSyncExternalStore } from "react";

// Runs `task` when the browser is next idle (at the latest after `timeout` ms); where there is no idle callback
// (WebKit), after `fallbackMs`. Returns the cancel function.
export function whenIdle(task: () => void, timeout: number, fallbackMs: number): () => void {
  if (typeof requestIdleCallback !== "function") {
    const timer = setTimeout(task, fallbackMs);
    return () => clearTimeout(timer);
  }
  const handle = requestIdleCallback(task, { timeout });
  return () => cancelIdleCallback(handle);
}

// Settled: a frame has been painted since the first client render and the page was idle after it. It stays
// settled for the life of the document.
const SETTLE_TIMEOUT_MS = 1000;
const SETTLE_FALLBACK_MS = 300;
let settled = false;
let settling = false;
const listeners = new Set<() => void>();

function subscribe(listener: () => void) {
  listeners.add(listener);
  if (!settled && !settling) {
    settling = true;
    // The callback runs before the next paint; the timer or idle callback queued from it after that paint.
    requestAnimationFrame(() =>
      whenIdle(
        () => {
          settled = true;
          listeners.forEach((l) => l());
        },
        SETTLE_TIMEOUT_MS,
        SETTLE_FALLBACK_MS,
      ),
    );
  }
  return () => listeners.delete(listener);
}

// False on the server and until the page has settled, then true.
export function usePageSettled(): boolean {
  return useSyncExternalStore(
    subscribe,
    () => settled,
    () => false,
  );
}
