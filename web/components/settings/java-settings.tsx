"use client";
// Java: the state of the default runtime, the detected runtimes and a path of the user's choice.
import { CheckCircle2, FolderOpen, Loader2 } from "lucide-react";
import { Button } from "@/components/ui/controls";
import { api, type JavaInstallation } from "@/lib/api";
import { getHost } from "@/lib/bridge/host";
import { useSetter } from "./general-settings";
import { SettingRow, SettingsGroup, useSettingsPage } from "./settings-parts";

export type JavaStatus =
  | { status: "checking" }
  | { status: "ready"; java: JavaInstallation; justProvisioned: boolean }
  | { status: "error"; message: string };

export function JavaSettings({
  javaStatus,
  javaList,
  onRetry,
}: {
  javaStatus: JavaStatus;
  javaList: readonly JavaInstallation[];
  onRetry: () => void;
}) {
  const { settings, flashStatus } = useSettingsPage();
  const run = useSetter();
  if (!settings) return null;

  const browse = async () => {
    let path: string | null;
    try {
      path = await getHost().dialog.open({});
    } catch {
      return;
    }
    if (!path) return;
    let valid = false;
    try {
      valid = Boolean(await api.launch.validateJavaPath(path));
    } catch {
      valid = false;
    }
    if (!valid) {
      flashStatus("That doesn't look like a valid Java executable.");
      return;
    }
    await run(() => api.settings.setDefaultJavaPath(path));
  };

  return (
    <SettingsGroup>
      <SettingRow stack label="Java runtime" labelId="java-runtime-label">
        <div className="flex flex-col gap-3">
          <div data-testid="java-status" className="text-sm">
            {javaStatus.status === "checking" && (
              <span className="flex items-center gap-2 text-muted">
                <Loader2 size={14} className="animate-spin" />
                Checking for Java...
              </span>
            )}
            {javaStatus.status === "ready" && (
              <span className="flex items-center gap-2 text-success">
                <CheckCircle2 size={14} />
                {javaStatus.justProvisioned
                  ? `Downloaded and configured Java automatically (${javaStatus.java.version}).`
                  : `Java is ready (${javaStatus.java.version}).`}
              </span>
            )}
            {javaStatus.status === "error" && (
              <span className="flex items-center gap-3 text-danger">
                {javaStatus.message}
                <Button size="sm" variant="ghost" onClick={onRetry}>
                  Retry
                </Button>
              </span>
            )}
          </div>
          <div className="flex gap-2">
            <select
              aria-labelledby="java-runtime-label"
              value={settings.default_java_path ?? ""}
              onChange={(e) => {
                const path = e.target.value === "" ? null : e.target.value;
                void run(() => api.settings.setDefaultJavaPath(path));
              }}
              className="h-10 min-w-0 flex-1 rounded-xl border border-border bg-surface px-3 text-sm"
            >
              <option value="">Not configured</option>
              {settings.default_java_path && !javaList.some((j) => j.path === settings.default_java_path) && (
                <option value={settings.default_java_path}>{settings.default_java_path}</option>
              )}
              {javaList.map((j) => (
                <option key={j.path} value={j.path}>
                  {j.version} — {j.path}
                </option>
              ))}
            </select>
            <Button variant="ghost" onClick={() => void browse()}>
              <FolderOpen size={14} />
              Browse...
            </Button>
          </div>
        </div>
      </SettingRow>
    </SettingsGroup>
  );
}
