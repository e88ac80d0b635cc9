// The rules of the instances list: search, sort, favourites first, and groups by their trimmed names.
import type { MinecraftInstance } from "@/lib/api";

export type SortMode = "recent" | "name" | "created";

type Listed = Pick<
  MinecraftInstance,
  "id" | "name" | "minecraft_version" | "loader" | "created_at" | "last_played" | "favorite" | "group"
>;

export interface InstanceGroup<T> {
  // The trimmed group name; "" is the group of instances without one ("Ungrouped").
  name: string;
  instances: T[];
}

export function filterInstances<T extends Listed>(list: readonly T[], search: string): T[] {
  const text = search.trim().toLowerCase();
  if (!text) return [...list];
  return list.filter(
    (i) =>
      i.name.toLowerCase().includes(text) ||
      i.minecraft_version.toLowerCase().includes(text) ||
      i.loader.toLowerCase().includes(text),
  );
}

const playedOrCreated = (i: Listed) => i.last_played ?? i.created_at;

// Sorted by the mode, then favourites moved ahead with both halves keeping that order (Array.sort is stable).
export function sortInstances<T extends Listed>(list: readonly T[], mode: SortMode): T[] {
  const sorted = [...list];
  if (mode === "name") sorted.sort((a, b) => a.name.localeCompare(b.name));
  else if (mode === "created") sorted.sort((a, b) => b.created_at - a.created_at);
  else sorted.sort((a, b) => playedOrCreated(b) - playedOrCreated(a));
  return sorted.sort((a, b) => Number(b.favorite) - Number(a.favorite));
}

export const groupNameOf = (i: Pick<Listed, "group">) => (i.group ?? "").trim();

// Groups are shown only when some instance of the whole list names one.
export function hasGroups(all: readonly Pick<Listed, "group">[]): boolean {
  return all.some((i) => groupNameOf(i) !== "");
}

// Groups in locale order of their names, "Ungrouped" last; each keeps the order of `list`.
export function groupInstances<T extends Listed>(list: readonly T[]): InstanceGroup<T>[] {
  const byName = new Map<string, T[]>();
  for (const i of list) {
    const name = groupNameOf(i);
    const members = byName.get(name);
    if (members) members.push(i);
    else byName.set(name, [i]);
  }
  return [...byName.entries()]
    .map(([name, instances]) => ({ name, instances }))
    .sort((a, b) => (a.name === "" ? 1 : b.name === "" ? -1 : a.name.localeCompare(b.name)));
}

export interface InstanceListView<T> {
  // Instances that pass the search, in display order.
  shown: T[];
  // The groups to draw, or null when the list is shown ungrouped.
  groups: InstanceGroup<T>[] | null;
}

export function instanceListView<T extends Listed>(all: readonly T[], search: string, mode: SortMode): InstanceListView<T> {
  const shown = sortInstances(filterInstances(all, search), mode);
  return { shown, groups: hasGroups(all) ? groupInstances(shown) : null };
}

// One group as drawn: a collapsed group keeps its header and its count but shows no instances.
export function visibleGroup<T>(group: InstanceGroup<T>, collapsed: ReadonlySet<string>) {
  const isCollapsed = collapsed.has(group.name);
  return {
    label: group.name === "" ? "Ungrouped" : group.name,
    count: group.instances.length,
    collapsed: isCollapsed,
    instances: isCollapsed ? [] : group.instances,
  };
}

// The distinct group names offered as suggestions, in character-code order.
export function groupSuggestions(all: readonly Pick<Listed, "group">[]): string[] {
  const names = new Set(all.map(groupNameOf).filter((n) => n !== ""));
  return [...names].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}
