// The content pages' tables and the rules their texts and requests follow, kept apart from the components.
import type { ModFilters } from "@/lib/stores/app-store";
import type { MinecraftInstance, ModProfile, InstalledMod } from "@/lib/api";
import type { SearchFilters } from "@/lib/query/content";

export const PROJECT_TYPES = [
  { value: "mod", label: "Mods" },
  { value: "resourcepack", label: "Resource Packs" },
  { value: "shader", label: "Shaders" },
  { value: "datapack", label: "Datapacks" },
  { value: "modpack", label: "Modpacks" },
] as const;

export const LOADERS_BY_TYPE: Record<string, readonly string[]> = {
  mod: ["all", "fabric", "forge", "neoforge", "quilt"],
  modpack: ["all", "fabric", "forge", "neoforge", "quilt"],
  shader: ["all", "iris", "optifine", "canvas"],
  resourcepack: [],
  datapack: [],
};

export const CATEGORIES_BY_TYPE: Record<string, readonly string[]> = {
  mod: [
    "adventure", "api", "armor", "audio", "decoration", "economy", "equipment", "food", "library", "magic", "mobs",
    "optimization", "storage", "technology", "utility", "world-generation",
  ],
  modpack: ["adventure", "combat", "extra-large", "lightweight", "multiplayer", "optimization", "technology"],
  shader: ["fantasy", "realistic", "vanilla-like", "low-end", "high-end"],
  resourcepack: ["16x", "32x", "64x", "128x", "256x", "combat", "realistic", "vanilla-like"],
  datapack: [
    "adventure", "equipment", "food", "game-mechanics", "management", "mobs", "optimization", "social", "storage",
    "technology", "utility", "worldgen",
  ],
};

export const SORTS = [
  { value: "relevance", label: "Relevance" },
  { value: "downloads", label: "Downloads" },
  { value: "updated", label: "Updated" },
  { value: "newest", label: "Newest" },
  { value: "followers", label: "Followers" },
] as const;

export const LOADER_LABELS: Record<string, string> = {
  vanilla: "Vanilla",
  fabric: "Fabric",
  forge: "Forge",
  neoforge: "NeoForge",
  quilt: "Quilt",
};

export const loaderLabel = (loader: string) => LOADER_LABELS[loader] ?? loader;

export const SEARCH_DEBOUNCE_MS = 350;

// The provider's tag for a chip whose shown name differs from it.
const CATEGORY_TAGS: Record<string, string> = {
  "world-generation": "worldgen",
  "extra-large": "kitchen-sink",
  "low-end": "potato",
  "high-end": "high",
};

export const categoryTag = (value: string) => CATEGORY_TAGS[value] ?? value;

const capitalise = (word: string) => (word ? word[0].toUpperCase() + word.slice(1) : word);

// "world-generation" → "World Generation".
export const chipLabel = (value: string) => value.replace(/-/g, " ").split(" ").map(capitalise).join(" ");

// A loader button: the value with its first letter capitalised.
export const loaderButtonLabel = capitalise;

export const typeLabel = (value: string) => PROJECT_TYPES.find((t) => t.value === value)?.label ?? value;

export const searchPlaceholder = (type: string) => `Search ${typeLabel(type).toLowerCase()}...`;

export function isOffline(status: { state: string; always_offline: boolean } | undefined): boolean {
  return !!status && (status.always_offline || status.state === "offline");
}

// The record searched: the instance's loader and version on the Mods tab, else the filters'.
export function searchQueryOf(
  filters: ModFilters,
  text: string,
  instance: Pick<MinecraftInstance, "loader" | "minecraft_version"> | null | undefined,
): SearchFilters {
  const useInstance = !!instance && filters.projectType === "mod";
  return {
    query: text,
    project_type: filters.projectType,
    loader: useInstance ? instance.loader : filters.loader,
    game_version: useInstance ? instance.minecraft_version : filters.gameVersion,
    categories: filters.categories.map(categoryTag),
    sort: filters.sort,
    source: filters.source,
  };
}

// Newest `date_published` first; undated last; equal dates keep their answered order.
export function newestFirst<T extends { date_published?: string | null }>(versions: readonly T[]): T[] {
  return [...versions].sort((a, b) => (b.date_published ?? "").localeCompare(a.date_published ?? ""));
}

// "1 mod", "2 mods".
export const plural = (count: number, word: string) => `${count} ${word}${count === 1 ? "" : "s"}`;

// The card link of a search hit.
export function projectHref(hit: { id: string; source: string; project_type: string }): string {
  const base = `/mods/details?id=${encodeURIComponent(hit.id)}&source=${encodeURIComponent(hit.source)}`;
  return hit.project_type === "datapack" ? `${base}&type=datapack` : base;
}

// Search cards go in groups of this many, each its own grid: a multiple of every column count (1, 2, 3), so the
// groups stack with no gaps, and a page appended or a card changed lays out one group rather than every card.
export const CARD_GROUP_SIZE = 12;

// `items` in runs of `size`; the last run may be shorter.
export function groupsOf<T>(items: readonly T[], size: number): T[][] {
  const groups: T[][] = [];
  for (let i = 0; i < items.length; i += size) groups.push(items.slice(i, i + size));
  return groups;
}

// The type badge of a search card; none for mods.
export const CARD_TYPE_BADGES: Record<string, string> = {
  resourcepack: "Resource Pack",
  shader: "Shader",
  modpack: "Modpack",
  datapack: "Datapack",
};

// The type badge of an installed item; none for mods.
export const installedTypeBadge = (type: string) =>
  type === "mod" ? null : type === "resourcepack" ? "Resource Pack" : type;

// The projects a card shows as installed on the selected instance: its content items, and the modpack it was
// made from. A pack is never content of an instance, so an item recorded as one does not count.
export function installedProjectIds(
  installed: readonly Pick<InstalledMod, "project_id" | "project_type">[],
  instance: Pick<MinecraftInstance, "modpack_project_id"> | undefined,
): Set<string> {
  const ids = new Set(installed.filter((m) => m.project_type !== "modpack").map((m) => m.project_id));
  if (instance?.modpack_project_id) ids.add(instance.modpack_project_id);
  return ids;
}

export function sortInstalled(mods: readonly InstalledMod[], sort: "date" | "name"): InstalledMod[] {
  return [...mods].sort((a, b) =>
    sort === "name" ? a.name.localeCompare(b.name) : (b.installed_at ?? 0) - (a.installed_at ?? 0),
  );
}

// The line under a profile's name.
export function profileSummary(profile: ModProfile, installed: readonly InstalledMod[]): string {
  const names = profile.mod_ids.map((id) => installed.find((m) => m.id === id)?.name ?? "a mod that was removed");
  return `${plural(profile.mod_ids.length, "mod")}: ${names.join(", ")}`;
}

export type BulkVerb = "enable" | "disable" | "update" | "uninstall";
const PAST: Record<BulkVerb, string> = {
  enable: "Enabled",
  disable: "Disabled",
  update: "Updated",
  uninstall: "Uninstalled",
};

export const bulkFailureText = (verb: BulkVerb, names: readonly string[]) => `Failed to ${verb}: ${names.join(", ")}`;
export const bulkDoneText = (verb: BulkVerb, count: number) => `${PAST[verb]} ${plural(count, "item")}.`;

// The collection dialog's import button; the count is left out when it is 0.
export const importButtonText = (count: number) => `Import ${count === 0 ? "" : count} mod${count === 1 ? "" : "s"}`;

export function importResultLine(installed: number, skipped: number): string {
  return `Installed ${plural(installed, "mod")}${skipped > 0 ? `, skipped ${skipped}` : ""}.`;
}

// Moves the entry at `from` to `to`; null when nothing moves.
export function moveEntry<T>(list: readonly T[], from: number, to: number): T[] | null {
  if (to < 0 || to >= list.length || from < 0 || from >= list.length || from === to) return null;
  const next = [...list];
  const [item] = next.splice(from, 1);
  next.splice(to, 0, item);
  return next;
}

// What a click on a description link does: the browser's own in-page jump, the system's handler, or nothing.
export function linkAction(href: string | null): "jump" | "shell" | "none" {
  if (!href || href.startsWith("#")) return "jump";
  return /^(https?:\/\/|mailto:)/i.test(href) ? "shell" : "none";
}

// Whether a description keeps an address attribute the web view would load by itself. The document policy
// admits https pictures and no outside media, and no description may carry data: addresses (the sanitiser's
// own exception lets them through on img, audio, video, source, track and svg image).
const PICTURE_TAGS = new Set(["img", "image", "feimage", "source"]);
const MEDIA_TAGS = new Set(["audio", "video", "source", "track"]);
const ADDRESS_ATTRS = new Set(["src", "srcset", "href", "xlink:href", "poster", "background"]);

export function keepsLoadedAddress(tag: string, attr: string, value: string): boolean {
  const lcAttr = attr.toLowerCase();
  if (!ADDRESS_ATTRS.has(lcAttr)) return true;
  // Blanks and control characters are dropped by the browser before it reads a scheme.
  const compact = value.replace(/[\u0000-\u0020\u00a0\u1680\u180e\u2000-\u2029\u205f\u3000]/g, "").toLowerCase();
  if (compact.startsWith("data:")) return false;
  const https = (text: string) => text.startsWith("https:");
  const lcTag = tag.toLowerCase();
  if (lcAttr === "srcset") return value.split(",").every((candidate) => https(candidate.trim().toLowerCase()));
  if (lcAttr === "background" || lcAttr === "poster") return https(compact);
  if (lcAttr === "src" && MEDIA_TAGS.has(lcTag)) return false;
  if (PICTURE_TAGS.has(lcTag)) return https(compact);
  return true;
}

// The page's document policy is applied while any document of the page parses HTML, so event-handler
// attributes and <base> elements are reported as violations before the sanitiser can remove them. Before
// parsing, each start tag's on* attributes are renamed x-on* and <base> becomes <x-base>: names the sanitiser
// drops. Text outside tags, comments and attribute values stay as they are.
export function defuseForParsing(html: string): string {
  let out = "";
  let i = 0;
  const n = html.length;
  const isSpace = (c: string) => c === " " || c === "\t" || c === "\n" || c === "\r" || c === "\f";
  while (i < n) {
    const lt = html.indexOf("<", i);
    if (lt < 0) break;
    out += html.slice(i, lt);
    i = lt;
    if (html.startsWith("<!--", i)) {
      const end = html.indexOf("-->", i + 4);
      const stop = end < 0 ? n : end + 3;
      out += html.slice(i, stop);
      i = stop;
      continue;
    }
    if (!/[A-Za-z]/.test(html[i + 1] ?? "")) {
      out += "<";
      i++;
      continue;
    }
    // The tag name, then attributes until ">".
    let j = i + 1;
    while (j < n && !isSpace(html[j]) && html[j] !== "/" && html[j] !== ">") j++;
    const name = html.slice(i + 1, j);
    out += name.toLowerCase() === "base" ? "<x-base" : `<${name}`;
    while (j < n && html[j] !== ">") {
      if (isSpace(html[j]) || html[j] === "/") {
        out += html[j++];
        continue;
      }
      let k = j + 1;
      while (k < n && !isSpace(html[k]) && html[k] !== "/" && html[k] !== ">" && html[k] !== "=") k++;
      const attr = html.slice(j, k);
      out += /^on/i.test(attr) ? `x-${attr}` : attr;
      j = k;
      let v = j;
      while (v < n && isSpace(html[v])) v++;
      if (html[v] !== "=") continue;
      v++;
      while (v < n && isSpace(html[v])) v++;
      const quote = html[v];
      if (quote === '"' || quote === "'") {
        const close = html.indexOf(quote, v + 1);
        v = close < 0 ? n : close + 1;
      } else {
        while (v < n && !isSpace(html[v]) && html[v] !== ">") v++;
      }
      out += html.slice(j, v);
      j = v;
    }
    i = j;
  }
  return out + html.slice(i);
}

// The modpack dialog's menu entry of a version.
export function packVersionText(v: { version_number: string; game_versions: string[]; loaders: string[] }): string {
  return `${v.version_number} — ${v.game_versions[0] ?? "?"} (${v.loaders[0] ?? "unknown loader"})`;
}

// A modpack install that fails after making its instance keeps it, with what was installed so far: of the
// instances listed after the failure, the one from this pack version that was not listed before.
export function keptPackInstance(
  before: ReadonlySet<string>,
  after: readonly MinecraftInstance[],
  projectId: string,
  versionId: string,
): MinecraftInstance | null {
  return (
    after.find((i) => !before.has(i.id) && i.modpack_project_id === projectId && i.modpack_version_id === versionId) ??
    null
  );
}

export const packFailureText = (message: string, kept: Pick<MinecraftInstance, "name"> | null) =>
  kept
    ? `${message} The instance "${kept.name}" was kept with what was installed before the failure; trying again creates a second one.`
    : message;
