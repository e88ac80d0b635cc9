import { describe, expect, it } from "vitest";
import { PARTICLE_SETS } from "@/lib/effect-layouts";
import { EFFECT_KEYFRAMES, FALLS_PER_LOOP, swingsPerLoop } from "./keyframes";

// name → the offsets (in %) of its rules, in written order.
function parse(css: string): Map<string, number[]> {
  const out = new Map<string, number[]>();
  for (const [, name, body] of css.matchAll(/@keyframes ([\w-]+) \{(.*)\}$/gm)) {
    const offsets = [...body.matchAll(/(from|to|[\d.]+%) \{/g)].map(([, o]) => (o === "from" ? 0 : o === "to" ? 100 : parseFloat(o)));
    out.set(name, offsets);
  }
  return out;
}

describe("effect keyframes", () => {
  const keyframes = parse(EFFECT_KEYFRAMES);

  it("every keyframe set runs from 0 % to 100 % with rising offsets", () => {
    expect([...keyframes.keys()]).toEqual(expect.arrayContaining(["fx-fall", "fx-rise", "fx-spin-only", "fx-twinkle"]));
    for (const [name, offsets] of keyframes) {
      expect(offsets[0], name).toBe(0);
      expect(offsets.at(-1), name).toBe(100);
      offsets.slice(1).forEach((o, i) => expect(o, `${name} at ${i + 1}`).toBeGreaterThan(offsets[i]));
    }
  });

  it("a fall is repeated per iteration, each ending just before the next starts", () => {
    const fall = keyframes.get("fx-fall")!;
    expect(fall).toHaveLength(5 * FALLS_PER_LOOP);
    for (let k = 1; k < FALLS_PER_LOOP; k++) {
      const start = (100 * k) / FALLS_PER_LOOP;
      expect(fall).toContain(Number(start.toFixed(4)));
      expect(fall.some((o) => o < start && start - o < 0.05)).toBe(true);
    }
  });

  it("every particle's glyph has its swing keyframes, a whole number of swings per fall", () => {
    for (const [effect, set] of Object.entries(PARTICLE_SETS)) {
      for (const p of set!.particles) {
        const swings = swingsPerLoop(p.duration, p.flutter);
        expect(swings % FALLS_PER_LOOP, effect).toBe(0);
        expect(keyframes.get(`fx-swing-${swings}`), `${effect} fx-swing-${swings}`).toHaveLength(2 * swings + 1);
      }
    }
  });

  it.each([
    [12, 2, 3],
    [12, 100, 1],
    [24, 0.5, 7],
  ])("a %i s fall with a %f s flutter swings %i times", (duration, flutter, perFall) =>
    expect(swingsPerLoop(duration, flutter)).toBe(perFall * FALLS_PER_LOOP),
  );
});
