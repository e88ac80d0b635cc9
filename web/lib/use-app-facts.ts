"use client";
// The application's version and the operating-system facts from the host, read once per component; failures
// leave them unknown.
import { useState } from "react";
import { getHost } from "@/lib/bridge/host";
import type { OsFacts } from "./debug-info";
import { useLoadOnce } from "./use-load-once";

export function useAppVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useLoadOnce(
    () => getHost().app.getVersion(),
    (v) => setVersion(v || null),
  );
  return version;
}

// Null when any of the three facts can't be read or is empty.
export async function readOsFacts(): Promise<OsFacts | null> {
  try {
    const os = getHost().os;
    const [platform, version, arch] = await Promise.all([os.platform(), os.version(), os.arch()]);
    return platform && version && arch ? { platform, version, arch } : null;
  } catch {
    return null;
  }
}
