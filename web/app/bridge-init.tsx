"use client";

// Installs the host library as soon as the page's scripts run, and publishes `api` as window.__TOLVAR_API__
// for the browser tests and the developer console.
import { api } from "@/lib/api";
import { installHost } from "@/lib/bridge/host";

declare global {
  interface Window {
    __TOLVAR_API__?: typeof api;
  }
}

if (typeof window !== "undefined") {
  installHost();
  window.__TOLVAR_API__ = api;
}

export default function BridgeInit() {
  return null;
}
