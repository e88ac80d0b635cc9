"use client";
// Named groups of an instance's content, each turned on or off in one action, and the dialog that makes one.
import { memo, useState } from "react";
import { Plus, Trash2 } from "lucide-react";
import { failureText, type InstalledMod } from "@/lib/api";
import { useApplyModProfile, useCreateModProfile, useDeleteModProfile, useModProfiles } from "@/lib/query/content";
import { toast } from "@/lib/stores/toast-store";
import { Button, GlassPanel } from "@/components/ui/controls";
import { DialogFrame, DialogHeading, ErrorLine } from "@/components/ui/dialog-frame";
import { profileSummary } from "./rules";

export const ModProfilesPanel = memo(function ModProfilesPanel({
  instanceId,
  installedMods,
}: {
  instanceId: string;
  installedMods: InstalledMod[];
}) {
  const profiles = useModProfiles(instanceId);
  const apply = useApplyModProfile(instanceId);
  const remove = useDeleteModProfile(instanceId);
  const [creating, setCreating] = useState(false);
  const list = profiles.data ?? [];

  return (
    <GlassPanel className="flex flex-col gap-3 p-4" data-testid="mod-profiles">
      <div className="flex items-center justify-between">
        <h2 className="font-semibold">Mod profiles</h2>
        <Button size="sm" variant="ghost" onClick={() => setCreating(true)}>
          <Plus className="h-4 w-4" aria-hidden /> New profile
        </Button>
      </div>
      {list.length === 0 ? (
        <p className="text-sm text-muted">No profiles yet — group mods like &quot;Performance&quot; to toggle them together.</p>
      ) : (
        <ul className="flex flex-col gap-2">
          {list.map((p) => (
            <li key={p.id} className="flex items-center gap-3 rounded-xl bg-white/5 px-3 py-2">
              <div className="min-w-0 flex-1">
                <p className="font-medium">{p.name}</p>
                <p className="truncate text-xs text-muted">{profileSummary(p, installedMods)}</p>
              </div>
              <Button size="sm" variant="ghost" onClick={() => apply.mutate({ profileId: p.id, enabled: true })}>
                Enable all
              </Button>
              <Button size="sm" variant="ghost" onClick={() => apply.mutate({ profileId: p.id, enabled: false })}>
                Disable all
              </Button>
              <button
                type="button"
                title="Delete profile"
                aria-label="Delete profile"
                onClick={() => remove.mutate(p.id)}
                className="rounded-lg p-2 text-muted hover:bg-danger/10 hover:text-danger"
              >
                <Trash2 className="h-4 w-4" aria-hidden />
              </button>
            </li>
          ))}
        </ul>
      )}
      {creating && <NewProfileDialog instanceId={instanceId} mods={installedMods} onClose={() => setCreating(false)} />}
    </GlassPanel>
  );
});

export function NewProfileDialog({
  instanceId,
  mods,
  onClose,
}: {
  instanceId: string;
  mods: InstalledMod[];
  onClose: () => void;
}) {
  const [name, setName] = useState("");
  const [chosen, setChosen] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const create = useCreateModProfile(instanceId);
  const trimmed = name.trim();

  const toggle = (id: string) => setChosen((c) => (c.includes(id) ? c.filter((x) => x !== id) : [...c, id]));

  const submit = async () => {
    setError(null);
    try {
      await create.mutateAsync({ name: trimmed, modIds: chosen });
      toast.success(`Created profile "${trimmed}".`);
      onClose();
    } catch (e) {
      setError(failureText(e, "Couldn't create this profile."));
    }
  };

  return (
    <DialogFrame layer="content" variant="form">
      <DialogHeading
        title="New mod profile"
        subtitle={'Group mods together to enable or disable them all in one click — e.g. a "Performance" set.'}
      />
      <input
        aria-label="Profile name"
        placeholder="Profile name"
        value={name}
        onChange={(e) => setName(e.target.value)}
        className="h-10 rounded-lg border border-border bg-surface px-3 text-sm"
      />
      {mods.length === 0 ? (
        <p className="text-sm text-muted">No mods installed yet.</p>
      ) : (
        <div className="flex max-h-64 flex-col gap-1 overflow-y-auto">
          {mods.map((m) => (
            <label key={m.id} className="flex items-center gap-2 rounded-lg px-2 py-1 text-sm hover:bg-white/5">
              <input type="checkbox" checked={chosen.includes(m.id)} onChange={() => toggle(m.id)} />
              {m.name}
            </label>
          ))}
        </div>
      )}
      <ErrorLine text={error} />
      <div className="flex justify-end gap-2">
        <Button variant="ghost" onClick={onClose}>
          Cancel
        </Button>
        <Button onClick={submit} disabled={trimmed === "" || chosen.length === 0 || create.isPending}>
          {create.isPending ? "Creating..." : "Create"}
        </Button>
      </div>
    </DialogFrame>
  );
}
