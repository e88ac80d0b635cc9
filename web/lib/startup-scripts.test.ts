import { describe, expect, it } from "vitest";
import { STARTUP_SCRIPTS } from "./startup-scripts";

// Runs the three scripts as a document would, against a stored-values map, and answers the root's attributes.
function run(stored: Record<string, string> | "unavailable"): Record<string, string> {
  const attributes: Record<string, string> = {};
  const localStorage = {
    getItem(key: string) {
      if (stored === "unavailable") throw new Error("SecurityError");
      return stored[key] ?? null;
    },
  };
  const document = { documentElement: { setAttribute: (n: string, v: string) => (attributes[n] = v) } };
  for (const code of STARTUP_SCRIPTS) new Function("localStorage", "document", code)(localStorage, document);
  return attributes;
}

describe("start-up scripts", () => {
  it.each<{ stored: Record<string, string>; root: Record<string, string> }>([
    { stored: {}, root: {} },
    {
      stored: { "tolvar:themePreset": "obsidian", "tolvar:accentColor": "red", "tolvar:fontPreset": "sora" },
      root: {},
    },
    {
      stored: { "tolvar:themePreset": "midnight", "tolvar:accentColor": "blue", "tolvar:fontPreset": "inter" },
      root: { "data-theme": "midnight", "data-accent": "blue", "data-font": "inter" },
    },
    { stored: { "tolvar:themeEffects": "off" }, root: { "data-effects": "off" } },
    { stored: { "tolvar:themeEffects": "on" }, root: {} },
    { stored: { "tolvar:themeEffects": "OFF" }, root: {} },
    { stored: { "tolvar:themePreset": "", "tolvar:fontPreset": "no-such-font" }, root: { "data-font": "no-such-font" } },
  ])("copy $stored onto the root as $root", ({ stored, root }) => {
    expect(run(stored)).toEqual(root);
  });

  it("set nothing and throw nothing when storage is unavailable", () => {
    expect(run("unavailable")).toEqual({});
  });

  it("are three separately guarded scripts", () => {
    expect(STARTUP_SCRIPTS).toHaveLength(3);
    for (const code of STARTUP_SCRIPTS) expect(code).toMatch(/^try\{.*\}catch\(e\)\{\}$/);
  });
});
