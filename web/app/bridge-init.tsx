"use client";

// Installs the host library as soon as the page's scripts run, publishes `api` as window.__TOLVAR_API__ for the
// browser tests and the developer console, and sends the first screen's requests while the page hydrates.
import { api } from "@/lib/api";
import { installHost } from "@/lib/bridge/host";
import { pageQueryClient } from "@/lib/query/client";
import { prefetchFirstScreen } from "@/lib/query/first-screen";

declare global {
  interface Window {
    __TOLVAR_API__?: typeof api;
  }
}

if (typeof window !== "undefined") {
  installHost();
  window.__TOLVAR_API__ = api;
  prefetchFirstScreen(pageQueryClient());
}

export default function BridgeInit() {
  return null;
}
