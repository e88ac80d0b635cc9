"use client";
// Host subscriptions held while a component is mounted: native events and the window's own notifications.
import { useEffect } from "react";
import { getHost, type Unlisten } from "@/lib/bridge/host";

// Subscribes once per mount (again when `key` changes). The handler is muted after unmount, and an unsubscribe
// that resolves after unmount still runs.
export function useHostSubscription<T>(
  subscribe: (handler: (value: T) => void) => Promise<Unlisten>,
  handler: (value: T) => void,
  key?: string,
): void {
  useEffect(() => {
    let live = true;
    let unlisten: Unlisten | undefined;
    subscribe((value) => {
      if (live) handler(value);
    }).then(
      (u) => {
        if (live) unlisten = u;
        else u();
      },
      () => undefined,
    );
    return () => {
      live = false;
      unlisten?.();
    };
    // The subscription and handler are expected to be stable for the component's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
}

// Subscribes to a native event while mounted.
export function useNativeEvent<T>(name: string, handler: (payload: T) => void): void {
  useHostSubscription<T>((h) => getHost().listen<T>(name, (event) => h(event.payload)), handler, name);
}
