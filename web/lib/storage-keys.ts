// Browser-storage keys of the pages. Appearance keys are also read by the start-up scripts before first paint.
export const STORAGE_KEYS = {
  selectedInstanceId: "tolvar:selectedInstanceId",
  lastSeenVersion: "tolvar:lastSeenVersion",
  themePreset: "tolvar:themePreset",
  themeEffects: "tolvar:themeEffects",
  accentColor: "tolvar:accentColor",
  fontPreset: "tolvar:fontPreset",
} as const;
