// The three inline scripts every document runs at the start of its body, before the first paint: they copy the
// stored appearance choices onto the root element. Each has its own guard so one failing leaves the others.
// Their exact text is hashed into the documents' Content-Security-Policy when the site is packed.
import { STORAGE_KEYS } from "./storage-keys";

const ROOT = "document.documentElement";

function guarded(body: string): string {
  return `try{${body}}catch(e){}`;
}

function copyUnlessDefault(key: string, fallback: string, attribute: string): string {
  return `var v=localStorage.getItem(${JSON.stringify(key)});if(v&&v!==${JSON.stringify(fallback)})${ROOT}.setAttribute(${JSON.stringify(attribute)},v);`;
}

export const STARTUP_SCRIPTS: readonly string[] = [
  guarded(
    copyUnlessDefault(STORAGE_KEYS.themePreset, "obsidian", "data-theme") +
      `if(localStorage.getItem(${JSON.stringify(STORAGE_KEYS.themeEffects)})==="off")${ROOT}.setAttribute("data-effects","off");`,
  ),
  guarded(copyUnlessDefault(STORAGE_KEYS.accentColor, "red", "data-accent")),
  guarded(copyUnlessDefault(STORAGE_KEYS.fontPreset, "sora", "data-font")),
];
