"use client";
// Loads a value once per mount and hands it over unless the component unmounted meanwhile; a failure leaves
// things as they are.
import { useEffect } from "react";

export function useLoadOnce<T>(load: () => Promise<T>, take: (value: T) => void): void {
  useEffect(() => {
    let live = true;
    load().then(
      (value) => {
        if (live) take(value);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
    // Loaded once per mount: later renders' callbacks are not asked again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}
