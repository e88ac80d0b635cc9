// Which animated effect the root's attributes ask for and which layer it draws into: all the shell needs to
// decide whether the effect layer (and its code) is loaded at all.
import { signatureTheme } from "./theme";

export type EffectId =
  | "petals"
  | "hearts"
  | "snow"
  | "embers"
  | "bubbles"
  | "stars"
  | "pixels"
  | "confetti"
  | "tolvar"
  | "poop";

export type EffectLayer = "overlay" | "background";

export const EFFECT_LAYER: Record<EffectId, EffectLayer> = {
  petals: "overlay",
  hearts: "overlay",
  snow: "overlay",
  embers: "background",
  bubbles: "background",
  stars: "background",
  pixels: "background",
  confetti: "overlay",
  tolvar: "background",
  poop: "overlay",
};

// The effect the root's attributes ask for: none when effects are off or the theme has none.
export function currentEffect(theme: string | null, effects: string | null): EffectId | null {
  if (effects === "off" || !theme) return null;
  const effect = signatureTheme(theme)?.effect;
  return effect && effect in EFFECT_LAYER ? (effect as EffectId) : null;
}
