"use client";
// The "Configure <name>" dialog of one instance. The icon is stored the moment it is chosen; everything else
// waits for Save, which writes only the fields changed here onto a freshly read record.
import { useMemo, useState, type DragEvent } from "react";
import { Button, Switch } from "@/components/ui/controls";
import { DialogBody, DialogFooter, DialogFrame, DialogHeader, ErrorLine } from "@/components/ui/dialog-frame";
import { api, failureText, type MinecraftInstance } from "@/lib/api";
import { getHost } from "@/lib/bridge/host";
import { cn } from "@/lib/cn";
import { groupSuggestions } from "@/lib/instance-list";
import {
  dimensionOf,
  draftOf,
  MEMORY_FALLBACK_TOTAL_MB,
  MEMORY_MIN_MB,
  MEMORY_STEP_MB,
  memoryLabel,
  recordToSave,
  sliderPosition,
  type SettingsDraft,
} from "@/lib/instance-forms";
import { useInstances, useUpdateInstance, instanceEffects } from "@/lib/query/instances";
import { useSystemMemory } from "@/lib/query/system";
import { toast } from "@/lib/stores/toast-store";
import { useQueryClient } from "@tanstack/react-query";
import { Field, inputClass } from "./form-fields";

export interface InstanceSettingsDialogProps {
  instance: MinecraftInstance;
  onClose: () => void;
}

const IMAGE_FILTER = [{ name: "Image", extensions: ["png", "jpg", "jpeg", "gif", "webp"] }];

export function InstanceSettingsDialog({ instance, onClose }: InstanceSettingsDialogProps) {
  const qc = useQueryClient();
  const [initial] = useState<SettingsDraft>(() => draftOf(instance));
  const [draft, setDraft] = useState<SettingsDraft>(initial);
  const [widthText, setWidthText] = useState(instance.window_width?.toString() ?? "");
  const [heightText, setHeightText] = useState(instance.window_height?.toString() ?? "");
  const [icon, setIcon] = useState<string | null>(instance.icon);
  const [uploading, setUploading] = useState(false);
  const [dragOver, setDragOver] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const update = useUpdateInstance();
  const instances = useInstances();
  const memory = useSystemMemory();
  const totalMb = memory.data?.total_mb || MEMORY_FALLBACK_TOTAL_MB;
  const suggestions = useMemo(() => groupSuggestions(instances.data ?? []), [instances.data]);
  const listId = `groups-${instance.id}`;

  const set = <K extends keyof SettingsDraft>(key: K, value: SettingsDraft[K]) => setDraft((d) => ({ ...d, [key]: value }));

  const storeIcon = async (run: () => Promise<MinecraftInstance>) => {
    setUploading(true);
    try {
      const updated = await run();
      setIcon(updated.icon);
      await instanceEffects.changed(qc);
    } catch (e) {
      setError(failureText(e, "Couldn't set that icon."));
    } finally {
      setUploading(false);
    }
  };

  const pickIcon = async () => {
    let path: string | null = null;
    try {
      path = await getHost().dialog.open({ filters: IMAGE_FILTER });
    } catch {
      return;
    }
    if (path) await storeIcon(() => api.instances.setIcon(instance.id, path));
  };

  const dropIcon = async (e: DragEvent) => {
    e.preventDefault();
    setDragOver(false);
    const file = e.dataTransfer.files[0];
    if (!file) return;
    const bytes = new Uint8Array(await file.arrayBuffer());
    await storeIcon(() => api.instances.setIconBytes(instance.id, bytes));
  };

  const pickJava = async () => {
    let path: string | null = null;
    try {
      path = await getHost().dialog.open({});
    } catch {
      return;
    }
    if (!path) return;
    try {
      if ((await api.launch.validateJavaPath(path)) === true) {
        setError(null);
        set("java_path", path);
      } else setError("That doesn't look like a valid Java executable.");
    } catch {
      setError("That doesn't look like a valid Java executable.");
    }
  };

  const openFolder = () => {
    getHost()
      .shell.open(instance.game_dir)
      .catch(() => setError("Couldn't open that folder."));
  };

  const save = async () => {
    setError(null);
    setSaving(true);
    try {
      const fresh = await api.instances.get(instance.id);
      await update.mutateAsync(recordToSave(fresh, initial, draft));
      toast.success("Instance settings saved.");
      onClose();
    } catch (e) {
      setError(failureText(e, "Couldn't save these settings."));
    } finally {
      setSaving(false);
    }
  };

  const setWidth = (text: string) => {
    setWidthText(text);
    set("window_width", dimensionOf(text));
  };
  const setHeight = (text: string) => {
    setHeightText(text);
    set("window_height", dimensionOf(text));
  };

  return (
    <DialogFrame layer="instance" escape="hold" className="w-[600px]">
      <DialogHeader
        title={`Configure ${instance.name}`}
        aside={
          <Button size="sm" variant="ghost" onClick={openFolder}>
            Open folder
          </Button>
        }
      />
      <DialogBody className="max-h-[60vh]">
        <div className="flex items-center gap-4">
          <div
            data-testid="icon-drop"
            aria-label="Instance icon"
            role="img"
            onDragOver={(e) => {
              e.preventDefault();
              setDragOver(true);
            }}
            onDragLeave={() => setDragOver(false)}
            onDrop={(e) => void dropIcon(e)}
            className={cn(
              "flex h-20 w-20 shrink-0 items-center justify-center overflow-hidden rounded-2xl bg-white/5 text-2xl font-bold",
              dragOver && "ring-2 ring-accent",
            )}
          >
            {icon ? (
              <img src={icon} alt="" className="h-full w-full object-cover" />
            ) : (
              instance.name.charAt(0).toUpperCase()
            )}
          </div>
          <div className="flex flex-col items-start gap-1">
            <Button size="sm" variant="ghost" disabled={uploading} onClick={() => void pickIcon()}>
              {uploading ? "Uploading..." : "Change icon..."}
            </Button>
            <span className="text-xs text-muted">or drag an image onto it</span>
          </div>
        </div>
        <Field label="Name">
          {(id) => <input id={id} className={inputClass} value={draft.name} onChange={(e) => set("name", e.target.value)} />}
        </Field>
        <Field label="Group">
          {(id) => (
            <>
              <input
                id={id}
                className={inputClass}
                placeholder="Ungrouped"
                list={listId}
                value={draft.group}
                onChange={(e) => set("group", e.target.value)}
              />
              <datalist id={listId}>
                {suggestions.map((g) => (
                  <option key={g} value={g} />
                ))}
              </datalist>
            </>
          )}
        </Field>
        <Field label="Java executable">
          {(id) => (
            <div className="flex gap-2">
              <input id={id} readOnly className={inputClass} value={draft.java_path || "Use launcher default"} />
              <Button variant="ghost" onClick={() => void pickJava()}>
                Browse...
              </Button>
              {draft.java_path && (
                <Button variant="ghost" onClick={() => set("java_path", "")}>
                  Clear
                </Button>
              )}
            </div>
          )}
        </Field>
        <Field label="Extra JVM arguments">
          {(id) => (
            <input
              id={id}
              className={inputClass}
              placeholder="-XX:+UseG1GC"
              value={draft.java_args}
              onChange={(e) => set("java_args", e.target.value)}
            />
          )}
        </Field>
        <Field label="Memory allocation" aside={<span data-testid="memory-label">{memoryLabel(draft.memory_mb, totalMb)}</span>}>
          {(id) => (
            <input
              id={id}
              type="range"
              min={MEMORY_MIN_MB}
              max={totalMb}
              step={MEMORY_STEP_MB}
              value={sliderPosition(draft.memory_mb, totalMb)}
              onChange={(e) => set("memory_mb", Number(e.target.value))}
              className="accent-[var(--accent)]"
            />
          )}
        </Field>
        <Field
          label="Window size"
          aside={
            (draft.window_width !== null || draft.window_height !== null || widthText || heightText) && (
              <button
                type="button"
                className="text-accent hover:underline"
                onClick={() => {
                  setWidth("");
                  setHeight("");
                }}
              >
                Use default
              </button>
            )
          }
        >
          {(id) => (
            <div className="flex items-center gap-2">
              <input
                id={id}
                type="number"
                min={1}
                className={inputClass}
                placeholder="Width"
                aria-label="Width"
                value={widthText}
                onChange={(e) => setWidth(e.target.value)}
              />
              <span aria-hidden>×</span>
              <input
                type="number"
                min={1}
                className={inputClass}
                placeholder="Height"
                aria-label="Height"
                value={heightText}
                onChange={(e) => setHeight(e.target.value)}
              />
            </div>
          )}
        </Field>
        <div className="flex items-center justify-between gap-4">
          <div>
            <p className="text-sm font-semibold">Auto-update content</p>
            <p className="text-xs text-muted">Update mods, resource packs, and shaders before every launch.</p>
          </div>
          <Switch
            label="Auto-update content"
            checked={draft.auto_update_content}
            onChange={(v) => set("auto_update_content", v)}
          />
        </div>
        <Field label="Pre-launch command">
          {(id) => (
            <input
              id={id}
              spellCheck={false}
              className={cn(inputClass, "font-mono")}
              placeholder="Runs before Minecraft starts"
              value={draft.pre_launch_command}
              onChange={(e) => set("pre_launch_command", e.target.value)}
            />
          )}
        </Field>
        <Field label="Post-exit command">
          {(id) => (
            <input
              id={id}
              spellCheck={false}
              className={cn(inputClass, "font-mono")}
              placeholder="Runs after Minecraft closes"
              value={draft.post_exit_command}
              onChange={(e) => set("post_exit_command", e.target.value)}
            />
          )}
        </Field>
        <p className="text-xs text-muted">
          Both run in a shell with INST_NAME, INST_ID, INST_DIR, INST_JAVA, and INST_JAVA_ARGS available.
        </p>
        <Field label="Notes">
          {(id) => (
            <textarea
              id={id}
              rows={3}
              className="glass-input w-full rounded-xl p-3 text-sm outline-none"
              placeholder="Anything worth remembering about this instance..."
              value={draft.notes}
              onChange={(e) => set("notes", e.target.value)}
            />
          )}
        </Field>
      </DialogBody>
      <div className="px-5 pt-3 empty:hidden">
        <ErrorLine text={error} />
      </div>
      <DialogFooter>
        <Button variant="ghost" onClick={onClose}>
          Cancel
        </Button>
        <Button disabled={draft.name.trim() === "" || saving} onClick={() => void save()}>
          {saving ? "Saving..." : "Save"}
        </Button>
      </DialogFooter>
    </DialogFrame>
  );
}
