// Layouts of the signature themes' animated effects: seeded particle and star sets computed once when the
// module loads, so every start draws the same picture. Loaded with the effect layer only.
import type { EffectId } from "./effect-choice";

// mulberry32: 32-bit state from the seed; each draw adds 0x6D2B79F5 and returns a number in [0, 1).
export function mulberry32(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

type Range = readonly [number, number];
const within = (r: number, [a, b]: Range) => a + r * (b - a);

export interface Particle {
  x: number;
  size: number;
  opacity: number;
  duration: number;
  delay: number;
  sway: number;
  flutter: number;
  spinFrom: number;
  spinTo: number;
  rise: number;
  color?: string;
}

export interface ParticleSpec {
  seed: number;
  count: number;
  size: Range;
  duration: Range;
  opacity: Range;
  sway: number;
  rise: number;
  colors?: readonly string[];
}

export function makeParticles(spec: ParticleSpec): Particle[] {
  const r = mulberry32(spec.seed);
  return Array.from({ length: spec.count }, () => {
    const duration = within(r(), spec.duration);
    const spinFrom = 360 * r();
    const x = 100 * r();
    const size = within(r(), spec.size);
    const opacity = within(r(), spec.opacity);
    const delay = -r() * duration;
    const sway = (r() - 0.5) * spec.sway;
    const flutter = 1.6 + 1.8 * r();
    const spinTo = spinFrom + 90 + 180 * r();
    const particle: Particle = { x, size, opacity, duration, delay, sway, flutter, spinFrom, spinTo, rise: spec.rise };
    if (spec.colors) particle.color = spec.colors[Math.floor(r() * spec.colors.length)];
    return particle;
  });
}

export interface Twinkle {
  x: number;
  y: number;
  size: number;
  duration: number;
  delay: number;
  color: string;
}

export function makeTwinkles(seed: number, count: number, maxY: number, size: Range, colors: readonly string[]): Twinkle[] {
  const r = mulberry32(seed);
  return Array.from({ length: count }, () => {
    const x = 100 * r();
    const y = r() * maxY;
    const px = size[0] + Math.round(r() * (size[1] - size[0]));
    const duration = 2.5 + 4 * r();
    const delay = -6 * r();
    const color = colors[Math.floor(r() * colors.length)];
    return { x, y, size: px, duration, delay, color };
  });
}

export const CONFETTI_COLORS = [
  "#ff0018", "#ffa52c", "#ffff41", "#00c040", "#3b6bff", "#a23cff", "#5bcefa", "#f5a9b8", "#ffffff", "#7b4a26", "#2a2a2a",
] as const;

type Motion = "falling" | "rising";
const set = (motion: Motion, spec: ParticleSpec) => ({ motion, particles: makeParticles(spec) });

export const PARTICLE_SETS: Partial<Record<EffectId, { motion: Motion; particles: Particle[] }>> = {
  petals: set("falling", { seed: 7, count: 32, size: [14, 26], duration: [11, 21], opacity: [0.6, 0.95], sway: 160, rise: 0 }),
  snow: set("falling", { seed: 3, count: 48, size: [4, 10], duration: [12, 24], opacity: [0.5, 0.95], sway: 70, rise: 0 }),
  hearts: set("rising", { seed: 5, count: 16, size: [12, 22], duration: [10, 18], opacity: [0.45, 0.8], sway: 90, rise: 105 }),
  embers: set("rising", { seed: 13, count: 30, size: [2, 5], duration: [6, 12], opacity: [0.6, 1], sway: 140, rise: 80 }),
  bubbles: set("rising", { seed: 17, count: 22, size: [6, 18], duration: [9, 16], opacity: [0.5, 0.9], sway: 50, rise: 105 }),
  pixels: set("rising", { seed: 23, count: 14, size: [4, 6], duration: [7, 14], opacity: [0.6, 0.85], sway: 120, rise: 70 }),
  confetti: set("falling", {
    seed: 29, count: 48, size: [8, 15], duration: [9, 17], opacity: [0.7, 1], sway: 140, rise: 0, colors: CONFETTI_COLORS,
  }),
  poop: set("falling", { seed: 37, count: 22, size: [16, 30], duration: [9, 16], opacity: [0.8, 1], sway: 120, rise: 0 }),
  tolvar: set("rising", { seed: 31, count: 26, size: [4, 10], duration: [8, 15], opacity: [0.5, 0.95], sway: 110, rise: 85 }),
};

export const STAR_SET = makeTwinkles(19, 70, 100, [1, 3], ["#ffffff", "#ddd6fe", "#c4b5fd", "#bae6fd"]);
export const PIXEL_STAR_SET = makeTwinkles(11, 34, 55, [2, 3], ["#f4f7ff"]);
