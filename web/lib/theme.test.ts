import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  ACCENT_COLORS,
  FONT_PRESETS,
  loadPersistedAccentColor,
  loadPersistedFontPreset,
  loadPersistedThemePreset,
  loadThemeEffectsEnabled,
  savePersistedThemePreset,
  signatureTheme,
  SIGNATURE_THEMES,
  THEME_PRESETS,
  themeStylesheet,
} from "./theme";
import { STARTUP_SCRIPTS } from "./startup-scripts";
import { STORAGE_KEYS } from "./storage-keys";

function memoryStorage(fail = false) {
  const map = new Map<string, string>();
  return {
    getItem: (k: string) => {
      if (fail) throw new Error("denied");
      return map.get(k) ?? null;
    },
    setItem: (k: string, v: string) => {
      if (fail) throw new Error("denied");
      map.set(k, v);
    },
  };
}

describe("theme tables", () => {
  it("has the full sets in order and every signature theme is a preset with a known accent", () => {
    expect(THEME_PRESETS).toHaveLength(21);
    expect(THEME_PRESETS[0].id).toBe("obsidian");
    expect(ACCENT_COLORS.map((a) => a.id).slice(0, 3)).toEqual(["red", "blue", "purple"]);
    expect(FONT_PRESETS.map((f) => f.id)).toEqual(["sora", "poppins", "inter", "manrope", "outfit", "jetbrains-mono"]);
    for (const s of SIGNATURE_THEMES) {
      expect(THEME_PRESETS.some((t) => t.id === s.id)).toBe(true);
      expect(ACCENT_COLORS.some((a) => a.id === s.accent)).toBe(true);
    }
    expect(signatureTheme("minimal")?.accent).toBe("mono");
    expect(signatureTheme("nether")).toBeUndefined();
  });

  it("generates one block per non-default switch value and none for the defaults", () => {
    const css = themeStylesheet();
    expect(css).not.toContain('data-theme="obsidian"');
    expect(css).not.toContain('data-accent="red"');
    expect(css).not.toContain('data-font="sora"');
    expect(css).toContain(':root[data-theme="nether"]{--background:#120808;--surface:#1f1010;--surface-strong:#281414}');
    expect(css).toContain("--radius-2xl:4px");
    expect(css).toContain(
      ':root[data-accent="grass"]{--accent:#62c043;--accent-strong:#7fdc5c;--accent-rgb:98, 192, 67;--accent-foreground:#0b1f05}',
    );
    expect(css).toContain(':root[data-font="jetbrains-mono"]{--font-family:"JetBrains Mono", ui-monospace');
    expect(css.split("\n")).toHaveLength(20 + 15 + 5);
  });
});

describe("theme storage", () => {
  beforeEach(() => vi.stubGlobal("localStorage", memoryStorage()));
  afterEach(() => vi.unstubAllGlobals());

  it("reads known ids back and unknown ones as the defaults", () => {
    savePersistedThemePreset("galaxy");
    expect(loadPersistedThemePreset()).toBe("galaxy");
    localStorage.setItem(STORAGE_KEYS.themePreset, "retired");
    expect(loadPersistedThemePreset()).toBe("obsidian");
    localStorage.setItem(STORAGE_KEYS.accentColor, "teal");
    expect(loadPersistedAccentColor()).toBe("red");
    localStorage.setItem(STORAGE_KEYS.fontPreset, "inter");
    expect(loadPersistedFontPreset()).toBe("inter");
    localStorage.setItem(STORAGE_KEYS.themeEffects, "no");
    expect(loadThemeEffectsEnabled()).toBe(true);
    localStorage.setItem(STORAGE_KEYS.themeEffects, "off");
    expect(loadThemeEffectsEnabled()).toBe(false);
  });

  it("falls back to the defaults when storage throws", () => {
    vi.stubGlobal("localStorage", memoryStorage(true));
    expect(loadPersistedThemePreset()).toBe("obsidian");
    expect(loadPersistedAccentColor()).toBe("red");
    expect(loadThemeEffectsEnabled()).toBe(true);
    expect(() => savePersistedThemePreset("nether")).not.toThrow();
  });

  it("the start-up scripts read the same keys the theme module writes", () => {
    const text = STARTUP_SCRIPTS.join("\n");
    for (const key of [STORAGE_KEYS.themePreset, STORAGE_KEYS.accentColor, STORAGE_KEYS.fontPreset, STORAGE_KEYS.themeEffects])
      expect(text).toContain(JSON.stringify(key));
  });
});
