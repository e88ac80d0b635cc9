// Theme presets, accent colours and font presets: the tables, the stylesheet blocks they produce, and the
// apply/load/save helpers over the root element and browser storage. Appearance never reaches the native side.
import { STORAGE_KEYS } from "./storage-keys";

export interface ThemePreset {
  id: string;
  label: string;
  background: string;
  surface: string;
  surfaceStrong: string;
  tokens?: Record<string, string>;
  radii?: string[];
}

const p = (
  id: string,
  label: string,
  background: string,
  surface: string,
  surfaceStrong: string,
  tokens?: Record<string, string>,
  radii?: string[],
): ThemePreset => ({ id, label, background, surface, surfaceStrong, tokens, radii });

export const THEME_PRESETS: readonly ThemePreset[] = [
  p("obsidian", "Obsidian", "#070708", "#141416", "#1a1a1d"),
  p("nether", "Nether", "#120808", "#1f1010", "#281414"),
  p("end", "End", "#0a0714", "#160f22", "#1f1530"),
  p("ocean", "Ocean", "#050b12", "#0d1a28", "#132535"),
  p("forest", "Forest", "#060f0a", "#0e1f16", "#14291d"),
  p("amethyst", "Amethyst", "#0d0714", "#1a1024", "#241831"),
  p("frost", "Frost", "#070c12", "#101a22", "#17252f"),
  p("aurum", "Aurum", "#120c05", "#22160d", "#2d1e12"),
  p("rose", "Rose", "#120810", "#22101c", "#2d1526"),
  p("slate", "Slate", "#090a0c", "#161819", "#1d2022"),
  p("poop", "Poop", "#1a110a", "#2a1b10", "#352315", {
    foreground: "#fbf3ea",
    muted: "#c4a78a",
    border: "#c98a4b24",
    "border-strong": "#c98a4b4d",
    glass: "#c98a4b0d",
    "glass-hover": "#c98a4b17",
    "overlay-tint": "#150c06",
  }),
  p("minimal", "Minimal", "#0a0a0a", "#141414", "#1c1c1c", {
    foreground: "#ededed",
    muted: "#8a8a8a",
    border: "#ffffff14",
    "border-strong": "#ffffff29",
    glass: "#ffffff08",
    "glass-hover": "#ffffff0d",
    "overlay-tint": "#0a0a0a",
  }),
  p("tolvar", "Tolvar", "#0a0507", "#170c10", "#1f1015", {
    muted: "#b99aa1",
    border: "#ef3b4d1f",
    "border-strong": "#ef3b4d47",
    "overlay-tint": "#0a0306",
  }),
  p("pride", "Pride", "#0e0a14", "#1a1424", "#221a30", {
    border: "#ffffff17",
    "border-strong": "#fff3",
    "overlay-tint": "#0b0712",
  }),
  p(
    "minecraft",
    "Minecraft",
    "#0b0f14",
    "#161d14",
    "#1f2a1b",
    { muted: "#a3ab9c", border: "#7ed9571a", "border-strong": "#7ed9573d", "overlay-tint": "#060a0e" },
    ["sm:2px", "md:2px", "lg:3px", "xl:3px", "2xl:4px", "3xl:4px"],
  ),
  p("sakura", "Sakura", "#2b0b1f", "#3d1230", "#4d173c", {
    foreground: "#fff4f9",
    muted: "#e7aecb",
    border: "#ffaad024",
    "border-strong": "#ffaad04d",
    glass: "#ffaad00f",
    "glass-hover": "#ffaad01a",
    "overlay-tint": "#3a0c29",
  }),
  p("candy", "Cotton Candy", "#24122e", "#331a42", "#40214f", {
    foreground: "#fdf4ff",
    muted: "#dcb8e8",
    border: "#e6b4ff26",
    "border-strong": "#e6b4ff4d",
    glass: "#e6b4ff0f",
    "glass-hover": "#e6b4ff1a",
    "overlay-tint": "#2a1036",
  }),
  p("snowfall", "Snowfall", "#0a1420", "#122233", "#182c42", {
    muted: "#a9bfd6",
    border: "#b4dcff1f",
    "border-strong": "#b4dcff42",
    glass: "#b4dcff0d",
    "glass-hover": "#b4dcff17",
    "overlay-tint": "#07121e",
  }),
  p("inferno", "Inferno", "#140605", "#241009", "#30150c", {
    muted: "#d2a490",
    border: "#ff8c501f",
    "border-strong": "#ff8c5047",
    "overlay-tint": "#1a0603",
  }),
  p("abyss", "Deep Ocean", "#03141a", "#082631", "#0c3140", {
    muted: "#8fc3cc",
    border: "#5adce61f",
    "border-strong": "#5adce642",
    "overlay-tint": "#021018",
  }),
  p("galaxy", "Galaxy", "#0a0618", "#150e2b", "#1d1438", {
    muted: "#b3a6d6",
    border: "#b496ff21",
    "border-strong": "#b496ff47",
    "overlay-tint": "#080417",
  }),
];

export interface SignatureTheme {
  id: string;
  label: string;
  description: string;
  accent: string;
  effect: string;
}

const s = (id: string, label: string, description: string, accent: string, effect: string): SignatureTheme => ({
  id,
  label,
  description,
  accent,
  effect,
});

export const SIGNATURE_THEMES: readonly SignatureTheme[] = [
  s("tolvar", "Tolvar", "Obsidian and crimson, glowing motes and a turning rune circle.", "red", "tolvar"),
  s("minimal", "Minimal", "Just dark and gray. No image, no glow, no motion.", "mono", "none"),
  s("minecraft", "Minecraft", "Night sky, blocky corners, and XP sparks.", "grass", "pixels"),
  s("sakura", "Sakura", "Soft pink everything, with cherry blossoms falling.", "sakura", "petals"),
  s("candy", "Cotton Candy", "Pastel lilac and pink, with little hearts floating up.", "lilac", "hearts"),
  s("snowfall", "Snowfall", "Moonlit ice blue and gently falling snow.", "ice", "snow"),
  s("inferno", "Inferno", "Nether heat — lava orange with embers rising.", "lava", "embers"),
  s("abyss", "Deep Ocean", "Dark teal water with bubbles drifting up.", "aqua", "bubbles"),
  s("galaxy", "Galaxy", "Deep space violet, twinkling stars, shooting stars.", "cosmic", "stars"),
  s("pride", "Pride", "Rainbow everything, with confetti falling.", "pride", "confetti"),
  s("poop", "Poop", "Exactly what it sounds like. 💩 falling from the sky.", "poop", "poop"),
];

export function signatureTheme(id: string): SignatureTheme | undefined {
  return SIGNATURE_THEMES.find((t) => t.id === id);
}

export interface AccentColor {
  id: string;
  label: string;
  swatch: string;
  strong: string;
  rgb: string;
  foreground: string;
  gradient?: string;
}

const a = (id: string, label: string, swatch: string, strong: string, rgb: string, foreground = "#fff") => ({
  id,
  label,
  swatch,
  strong,
  rgb,
  foreground,
});

export const ACCENT_COLORS: readonly AccentColor[] = [
  a("red", "Red", "#ef3b4d", "#ff5064", "239, 59, 77"),
  a("blue", "Blue", "#3b82f6", "#60a5fa", "59, 130, 246"),
  a("purple", "Purple", "#a855f7", "#c084fc", "168, 85, 247"),
  a("green", "Green", "#22c55e", "#4ade80", "34, 197, 94"),
  a("orange", "Orange", "#f97316", "#fb923c", "249, 115, 22"),
  a("pink", "Pink", "#ec4899", "#f472b6", "236, 72, 153"),
  a("grass", "Grass", "#62c043", "#7fdc5c", "98, 192, 67", "#0b1f05"),
  a("sakura", "Sakura", "#ff7eb6", "#ffa3cb", "255, 126, 182", "#3b0a24"),
  a("lilac", "Lilac", "#d58bff", "#e5b3ff", "213, 139, 255", "#2a0a3d"),
  a("ice", "Ice", "#7cc7ff", "#a6dbff", "124, 199, 255", "#06243a"),
  a("lava", "Lava", "#ff6a2b", "#ff8f57", "255, 106, 43", "#2b0d02"),
  a("aqua", "Aqua", "#2dd4bf", "#5eead4", "45, 212, 191", "#042b27"),
  a("cosmic", "Cosmic", "#a78bfa", "#c4b5fd", "167, 139, 250", "#1a0b3d"),
  a("mono", "Gray", "#d4d4d4", "#f5f5f5", "212, 212, 212", "#0a0a0a"),
  a("poop", "Poop", "#c98a4b", "#e0a468", "201, 138, 75", "#231306"),
  {
    ...a("pride", "Pride", "#ff2d78", "#a239ff", "255, 45, 120"),
    gradient: "linear-gradient(90deg, #ff0018, #ffa52c, #ffff41, #008018, #0000f9, #86007d)",
  },
];

export interface FontPreset {
  id: string;
  label: string;
  family: string;
  stack: string;
}

export const FONT_PRESETS: readonly FontPreset[] = [
  { id: "sora", label: "Sora", family: '"Sora", sans-serif', stack: '"Sora", ui-sans-serif, system-ui, sans-serif' },
  {
    id: "poppins",
    label: "Poppins",
    family: '"Poppins", sans-serif',
    stack: '"Poppins", ui-sans-serif, system-ui, sans-serif',
  },
  { id: "inter", label: "Inter", family: '"Inter", sans-serif', stack: '"Inter", ui-sans-serif, system-ui, sans-serif' },
  {
    id: "manrope",
    label: "Manrope",
    family: '"Manrope", sans-serif',
    stack: '"Manrope", ui-sans-serif, system-ui, sans-serif',
  },
  { id: "outfit", label: "Outfit", family: '"Outfit", sans-serif', stack: '"Outfit", ui-sans-serif, system-ui, sans-serif' },
  {
    id: "jetbrains-mono",
    label: "JetBrains Mono",
    family: '"JetBrains Mono", monospace',
    stack: '"JetBrains Mono", ui-monospace, "Cascadia Code", monospace',
  },
];

const DEFAULT_THEME = "obsidian";
const DEFAULT_ACCENT = "red";
const DEFAULT_FONT = "sora";

// One override block per switch value; the base tokens live in the stylesheet's :root.
export function themeStylesheet(): string {
  const blocks: string[] = [];
  for (const t of THEME_PRESETS) {
    if (t.id === DEFAULT_THEME) continue;
    const decl = [`--background:${t.background}`, `--surface:${t.surface}`, `--surface-strong:${t.surfaceStrong}`];
    for (const [k, v] of Object.entries(t.tokens ?? {})) decl.push(`--${k}:${v}`);
    for (const r of t.radii ?? []) {
      const [name, value] = r.split(":");
      decl.push(`--radius-${name}:${value}`);
    }
    blocks.push(`:root[data-theme="${t.id}"]{${decl.join(";")}}`);
  }
  for (const c of ACCENT_COLORS) {
    if (c.id === DEFAULT_ACCENT) continue;
    blocks.push(
      `:root[data-accent="${c.id}"]{--accent:${c.swatch};--accent-strong:${c.strong};--accent-rgb:${c.rgb};--accent-foreground:${c.foreground}}`,
    );
  }
  for (const f of FONT_PRESETS) {
    if (f.id === DEFAULT_FONT) continue;
    blocks.push(`:root[data-font="${f.id}"]{--font-family:${f.stack}}`);
  }
  return blocks.join("\n");
}

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

function read(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // A value that can't be stored lasts until the document is reloaded.
  }
}

function setRootAttribute(name: string, value: string, fallback: string): void {
  if (typeof document === "undefined") return;
  if (value === fallback) document.documentElement.removeAttribute(name);
  else document.documentElement.setAttribute(name, value);
}

const known = (value: string | null, list: readonly { id: string }[], fallback: string) =>
  value !== null && list.some((e) => e.id === value) ? value : fallback;

export const applyThemePreset = (id: string) => setRootAttribute("data-theme", id, DEFAULT_THEME);
export const savePersistedThemePreset = (id: string) => write(STORAGE_KEYS.themePreset, id);
export const loadPersistedThemePreset = () => known(read(STORAGE_KEYS.themePreset), THEME_PRESETS, DEFAULT_THEME);

export function setThemeEffectsEnabled(enabled: boolean): void {
  if (typeof document !== "undefined") {
    if (enabled) document.documentElement.removeAttribute("data-effects");
    else document.documentElement.setAttribute("data-effects", "off");
  }
  write(STORAGE_KEYS.themeEffects, enabled ? "on" : "off");
}
export const loadThemeEffectsEnabled = () => read(STORAGE_KEYS.themeEffects) !== "off";

export const applyAccentColor = (id: string) => setRootAttribute("data-accent", id, DEFAULT_ACCENT);
export const savePersistedAccentColor = (id: string) => write(STORAGE_KEYS.accentColor, id);
export const loadPersistedAccentColor = () => known(read(STORAGE_KEYS.accentColor), ACCENT_COLORS, DEFAULT_ACCENT);

export const applyFontPreset = (id: string) => setRootAttribute("data-font", id, DEFAULT_FONT);
export const savePersistedFontPreset = (id: string) => write(STORAGE_KEYS.fontPreset, id);
export const loadPersistedFontPreset = () => known(read(STORAGE_KEYS.fontPreset), FONT_PRESETS, DEFAULT_FONT);
