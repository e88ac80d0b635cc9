import { describe, expect, it } from "vitest";
import { currentEffect, EFFECT_LAYER } from "./effect-choice";
import {
  makeParticles,
  makeTwinkles,
  mulberry32,
  PARTICLE_SETS,
  PIXEL_STAR_SET,
  STAR_SET,
} from "./effect-layouts";
import { SIGNATURE_THEMES } from "./theme";

describe("effect of the root attributes", () => {
  it.each([
    ["sakura", null, "petals"],
    ["sakura", "off", null],
    ["minimal", null, null],
    ["nether", null, null],
    [null, null, null],
    ["tolvar", null, "tolvar"],
    ["pride", null, "confetti"],
    ["no-such-theme", null, null],
  ])("theme %s, effects %s draws %s", (theme, effects, effect) => expect(currentEffect(theme, effects)).toBe(effect));

  it("every signature effect but none has a layer and a drawing", () => {
    for (const t of SIGNATURE_THEMES.filter((t) => t.effect !== "none")) {
      expect(EFFECT_LAYER).toHaveProperty(t.effect);
    }
    expect(Object.keys(EFFECT_LAYER).sort()).toEqual(
      SIGNATURE_THEMES.map((t) => t.effect).filter((e) => e !== "none").sort(),
    );
  });
});

describe("seeded layouts", () => {
  it("mulberry32 repeats per seed and stays in [0, 1)", () => {
    const a = mulberry32(7);
    const b = mulberry32(7);
    const drawn = Array.from({ length: 1000 }, () => a());
    expect(drawn.slice(0, 5)).toEqual(Array.from({ length: 5 }, () => b()));
    expect(drawn.every((r) => r >= 0 && r < 1)).toBe(true);
    expect(mulberry32(8)()).not.toBe(drawn[0]);
    // A seed near the top of the 32-bit range wraps instead of overflowing into non-integers.
    expect(mulberry32(0xffffffff)()).toBeLessThan(1);
  });

  it("particles take their values from the ranges, in the draw order", () => {
    const spec = { seed: 7, count: 32, size: [14, 26], duration: [11, 21], opacity: [0.6, 0.95], sway: 160, rise: 0 } as const;
    const particles = makeParticles(spec);
    expect(particles).toEqual(PARTICLE_SETS.petals!.particles);
    const r = mulberry32(7);
    const d = 11 + r() * 10;
    const spin = 360 * r();
    expect(particles[0].duration).toBeCloseTo(d);
    expect(particles[0].spinFrom).toBeCloseTo(spin);
    expect(particles[0].x).toBeCloseTo(100 * r());
    for (const p of particles) {
      expect(p.size).toBeGreaterThanOrEqual(14);
      expect(p.size).toBeLessThanOrEqual(26);
      expect(p.delay).toBeLessThanOrEqual(0);
      expect(p.delay).toBeGreaterThanOrEqual(-p.duration);
      expect(Math.abs(p.sway)).toBeLessThanOrEqual(80);
      expect(p.spinTo - p.spinFrom).toBeGreaterThanOrEqual(90);
      expect(p.spinTo - p.spinFrom).toBeLessThanOrEqual(270);
      expect(p.color).toBeUndefined();
    }
  });

  it("only confetti draws colours, and the sets have their counts", () => {
    const counts = Object.fromEntries(Object.entries(PARTICLE_SETS).map(([k, v]) => [k, v!.particles.length]));
    expect(counts).toEqual({ petals: 32, snow: 48, hearts: 16, embers: 30, bubbles: 22, pixels: 14, confetti: 48, poop: 22, tolvar: 26 });
    expect(PARTICLE_SETS.confetti!.particles.every((p) => typeof p.color === "string")).toBe(true);
    expect(PARTICLE_SETS.snow!.particles.some((p) => p.color !== undefined)).toBe(false);
  });

  it("twinkles: whole-pixel sizes, y within its maximum", () => {
    expect(STAR_SET).toHaveLength(70);
    expect(PIXEL_STAR_SET).toHaveLength(34);
    expect(PIXEL_STAR_SET.every((s) => s.y < 55 && [2, 3].includes(s.size) && s.color === "#f4f7ff")).toBe(true);
    expect(STAR_SET.every((s) => Number.isInteger(s.size) && s.size >= 1 && s.size <= 3)).toBe(true);
    expect(makeTwinkles(19, 3, 100, [1, 3], ["#fff"])).toEqual(makeTwinkles(19, 3, 100, [1, 3], ["#fff"]));
  });
});
