"use client";
// Opens the crash helper when a game ends with a crash, and brings the launcher window to the front.
import dynamic from "next/dynamic";
import { useState } from "react";
import { getHost } from "@/lib/bridge/host";
import { useReadInstance } from "@/lib/query/instances";
import { useNativeEvent } from "@/lib/use-native-event";

// Loaded when first shown, not with the page.
const CrashHelperDialog = dynamic(
  () => import("@/components/launch/crash-helper-dialog").then((m) => m.CrashHelperDialog),
  { ssr: false },
);

export function CrashHelperTrigger() {
  const [crash, setCrash] = useState<{ instanceId: string; instanceName: string } | null>(null);
  const readInstance = useReadInstance();

  useNativeEvent<{ instance_id: string; code: number | null; crashed: boolean }>("launch://exit", (event) => {
    if (!event.crashed) return;
    readInstance(event.instance_id)
      .then(
        (instance) => instance.name,
        () => "Minecraft",
      )
      .then((instanceName) => {
        setCrash({ instanceId: event.instance_id, instanceName });
        const win = getHost().window;
        win.unminimize().catch(() => undefined);
        win.setFocus().catch(() => undefined);
      });
  });

  if (!crash) return null;
  return (
    <CrashHelperDialog
      key={crash.instanceId}
      instanceId={crash.instanceId}
      instanceName={crash.instanceName}
      onClose={() => setCrash(null)}
    />
  );
}
