// Keyframes of the effect particles. Infinite CSS animations wake the main thread at every iteration boundary
// while the document listens for animation events (React does), so one iteration holds several falls or rises,
// and the glyph's swings and the stars' twinkles repeat inside long iterations instead of iterating on their own.

// Falls (or rises) of a particle per iteration.
export const FALLS_PER_LOOP = 3;
// Most back-and-forth swings of a glyph per fall.
export const MAX_SWINGS_PER_FALL = 7;
// Twinkles of a star per iteration.
export const TWINKLES_PER_LOOP = 8;

type Stop = readonly [number, string];

const FALL: Stop[] = [
  [0, "transform: translate(0, 0);"],
  [0.25, "transform: translate(var(--sway), 27vh);"],
  [0.5, "transform: translate(calc(var(--sway) * -0.4), 54vh);"],
  [0.75, "transform: translate(var(--sway), 81vh);"],
  [1, "transform: translate(calc(var(--sway) * 0.3), calc(100vh + 60px));"],
];

const RISE: Stop[] = [
  [0, "transform: translate(0, 0); opacity: 0;"],
  [0.1, "opacity: var(--opacity);"],
  [0.75, "opacity: calc(var(--opacity) * 0.6);"],
  [1, "transform: translate(var(--sway), calc(var(--rise) * -1)); opacity: 0;"],
];

// The jump back to the start between two falls takes this share of the iteration; the particle is out of sight then.
const JUMP = 0.0001;

const percent = (offset: number) => `${Number((offset * 100).toFixed(4))}%`;

// `stops` played `times` times in a row within one iteration.
function repeated(name: string, stops: Stop[], times: number): string {
  const rules: string[] = [];
  for (let k = 0; k < times; k++) {
    for (const [f, decls] of stops) {
      const offset = (k + f) / times - (f === 1 && k < times - 1 ? JUMP : 0);
      rules.push(`${percent(offset)} { ${decls} }`);
    }
  }
  return `@keyframes ${name} { ${rules.join(" ")} }`;
}

// `swings` moves from --fx-from to --fx-to and back, evenly spread over the iteration.
function swing(swings: number): string {
  const rules = Array.from({ length: 2 * swings + 1 }, (_, i) => {
    const at = i % 2 === 0 ? "var(--fx-from)" : "var(--fx-to)";
    return `${percent(i / (2 * swings))} { transform: ${at}; }`;
  });
  return `@keyframes fx-swing-${swings} { ${rules.join(" ")} }`;
}

// The glyph's swings per iteration: the whole number per fall closest to its own flutter, one half-swing lasting
// `flutter` seconds.
export function swingsPerLoop(duration: number, flutter: number): number {
  const perFall = Math.min(MAX_SWINGS_PER_FALL, Math.max(1, Math.round(duration / (2 * flutter))));
  return perFall * FALLS_PER_LOOP;
}

export const EFFECT_KEYFRAMES = [
  repeated("fx-fall", FALL, FALLS_PER_LOOP),
  repeated("fx-rise", RISE, FALLS_PER_LOOP),
  ...Array.from({ length: MAX_SWINGS_PER_FALL }, (_, i) => swing((i + 1) * FALLS_PER_LOOP)),
  // A steady turn through every fall of the iteration.
  "@keyframes fx-spin-only { from { transform: rotate(var(--spin-from)); } " +
    `to { transform: rotate(calc(var(--spin-from) + (var(--spin-to) - var(--spin-from)) * ${FALLS_PER_LOOP})); } }`,
  repeated(
    "fx-twinkle",
    [
      [0, "opacity: 0.15;"],
      [0.5, "opacity: 0.95;"],
      [1, "opacity: 0.15;"],
    ],
    TWINKLES_PER_LOOP,
  ),
].join("\n");
