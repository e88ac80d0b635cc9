"use client";
// Going back to an earlier release: the older versions the update server still offers.
import { useEffect, useState } from "react";
import { Loader2 } from "lucide-react";
import { useSettingsPage } from "@/components/settings/settings-parts";
import { Button } from "@/components/ui/controls";
import { DialogFrame, DialogTitle } from "@/components/ui/dialog-frame";
import { api, type LauncherSettings, type RollbackTarget } from "@/lib/api";
import { errorText, installPendingUpdate, prepareRollback } from "@/lib/stores/update-store";
import { Tooltip } from "@/components/shell/tooltip";
import { formatReleaseDate } from "./release-notes-dialog";

export function PreviousVersionsDialog({ current, onClose }: { current: string | null; onClose: () => void }) {
  const { saveSettings } = useSettingsPage();
  const [targets, setTargets] = useState<RollbackTarget[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [preparing, setPreparing] = useState(false);

  useEffect(() => {
    let live = true;
    api.updates.rollbackTargets().then(
      (list) => live && setTargets(list),
      (reason) => live && setError(errorText(reason, "Couldn't load previous versions.")),
    );
    return () => {
      live = false;
    };
  }, []);

  const goBack = async (version: string) => {
    setPreparing(true);
    setError(null);
    try {
      await prepareRollback(version);
      saveSettings((await api.settings.get()) as unknown as LauncherSettings);
    } catch (reason) {
      setError(errorText(reason, "Couldn't get that version ready."));
      setPreparing(false);
      return;
    }
    await installPendingUpdate();
    onClose();
  };

  return (
    <DialogFrame
      layer="update"
      variant="card"
      escape="close"
      backdropCloses
      onClose={onClose}
      className="max-w-xl"
      testId="previous-versions"
    >
      <DialogTitle className="text-lg font-bold">Previous versions</DialogTitle>
      <p className="mt-1 text-sm text-muted">
        Go back if {current ?? "this version"} is giving you trouble. It won&apos;t update back to this version on its own.
      </p>
      <div className="mt-4 flex max-h-[60vh] flex-col gap-3 overflow-y-auto">
        {targets === null && !error && (
          <span className="flex items-center gap-2 text-sm text-muted">
            <Loader2 size={14} className="animate-spin" />
            Loading...
          </span>
        )}
        {targets?.length === 0 && <p className="text-sm text-muted">There are no older versions to go back to.</p>}
        {targets?.map((t) => {
          const date = formatReleaseDate(t.pub_date);
          return (
            <div key={t.version} data-testid="rollback-target" className="rounded-xl border border-border p-4">
              <div className="flex items-center justify-between gap-3">
                <div>
                  <div className="text-sm font-semibold">Version {t.version}</div>
                  {date && <div className="text-xs text-muted">{date}</div>}
                </div>
                {t.installable ? (
                  <Button size="sm" variant="ghost" disabled={preparing} onClick={() => setConfirming(t.version)}>
                    Install
                  </Button>
                ) : (
                  <Tooltip label="This release's installer manifest isn't on the update server." side="top">
                    <span tabIndex={0} className="text-xs text-muted">
                      Not available
                    </span>
                  </Tooltip>
                )}
              </div>
              <p className="mt-2 line-clamp-2 text-xs text-muted">{t.notes ? t.notes : "Bug fixes and improvements."}</p>
              {confirming === t.version && (
                <div className="mt-3 flex items-center justify-between gap-3 rounded-lg bg-white/5 p-3">
                  <span className="text-xs">
                    The launcher restarts on {t.version}. Instances, worlds and settings stay as they are.
                  </span>
                  <Button size="sm" disabled={preparing} onClick={() => void goBack(t.version)}>
                    {preparing ? "Preparing..." : "Go back"}
                  </Button>
                </div>
              )}
            </div>
          );
        })}
        {error && <p className="text-sm text-danger">{error}</p>}
      </div>
      <div className="mt-5 flex justify-end">
        <Button variant="ghost" onClick={onClose}>
          Close
        </Button>
      </div>
    </DialogFrame>
  );
}
