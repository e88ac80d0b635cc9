"use client";
// Subscribes to a native event while mounted; an unsubscribe that resolves after unmount still runs.
import { useEffect } from "react";
import { getHost } from "@/lib/bridge/host";

export function useNativeEvent<T>(name: string, handler: (payload: T) => void): void {
  useEffect(() => {
    let live = true;
    let unlisten: (() => void) | undefined;
    getHost()
      .listen<T>(name, (event) => {
        if (live) handler(event.payload);
      })
      .then(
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
    // The handler is expected to be stable for the component's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [name]);
}
