"use client";
// For offline accounts: uploads the active skin to MineSkin once and offers the server command that shows it.
import { useEffect, useRef } from "react";
import { Copy, Loader2, TriangleAlert } from "lucide-react";
import { Button } from "@/components/ui/controls";
import { failureText, TolvarApiError, type SavedSkinView } from "@/lib/api";
import { getHost } from "@/lib/bridge/host";
import { useSyncMineSkin } from "@/lib/query/skins";
import { toast } from "@/lib/stores/toast-store";

export const skinCommand = (url: string) => `/skin url "${url}"`;

export function MineSkinHandoff({ profileId, skin }: { profileId: string; skin: SavedSkinView | null }) {
  const sync = useSyncMineSkin(profileId);
  const tried = useRef<Set<string>>(new Set());
  const { mutate } = sync;

  useEffect(() => {
    if (!skin || skin.mineskin !== null || tried.current.has(skin.id)) return;
    tried.current.add(skin.id);
    mutate({ skinId: skin.id, force: false });
  }, [skin, mutate]);

  const forActive = skin !== null && sync.variables?.skinId === skin.id;
  // A failure that asking again cannot mend (no key in this build, a refused key or skin) offers no Retry.
  const retryable = sync.error instanceof TolvarApiError && sync.error.retryable === true;
  const command = skin?.mineskin ? skinCommand(skin.mineskin.url) : null;

  const copy = async () => {
    if (!command) return;
    try {
      await getHost().clipboard.writeText(command);
      toast.success("Command copied. Paste it in chat on the server.");
    } catch {
      toast.error("Couldn't copy. Select the command and copy it manually.");
    }
  };

  return (
    <div data-testid="mineskin-handoff" className="rounded-xl border border-border p-4 text-sm">
      <p className="text-xs leading-relaxed text-muted">
        Offline accounts have no Mojang profile, so this preview is local to the launcher and vanilla shows Steve/Alex.
        Servers running SkinsRestorer can show your real skin:
      </p>
      {!skin && <p className="mt-3">Pick a skin to prepare it for servers.</p>}
      {forActive && sync.isPending && (
        <p className="mt-3 flex items-center gap-2 text-muted">
          <Loader2 size={14} className="animate-spin" />
          Uploading to MineSkin...
        </p>
      )}
      {forActive && sync.isError && (
        <div className="mt-3 flex items-center justify-between gap-3">
          <span className="flex items-center gap-2 text-danger">
            <TriangleAlert size={14} className="shrink-0" />
            {failureText(sync.error, "Couldn't upload that skin to MineSkin.")}
          </span>
          {retryable && (
            <Button size="sm" variant="ghost" onClick={() => skin && mutate({ skinId: skin.id, force: false })}>
              Retry
            </Button>
          )}
        </div>
      )}
      {command && (
        <div className="mt-3 flex flex-col gap-2">
          <span className="text-xs font-semibold text-success">Ready for servers</span>
          <code data-testid="skin-command" className="select-all break-all rounded-lg bg-black/40 px-3 py-2 font-mono text-xs">
            {command}
          </code>
          <Button size="sm" variant="ghost" onClick={() => void copy()}>
            <Copy size={14} />
            Copy command
          </Button>
          <p className="text-xs text-muted">
            Paste it once in chat on a server with SkinsRestorer. There&apos;s no way for a launcher to push a skin to a
            server on its own, so this one command is the hand-off.
          </p>
        </div>
      )}
    </div>
  );
}
