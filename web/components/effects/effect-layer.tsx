"use client";
// The drawing of a signature theme's animated effect in one layer. Pauses while the document is hidden or a
// game runs, and is not shown at all under reduced motion (stylesheet rule).
import type { CSSProperties, ReactNode } from "react";
import { useRunningInstances } from "@/lib/query/launch";
import { EFFECT_LAYER, type EffectId, type EffectLayer } from "@/lib/effect-choice";
import { PARTICLE_SETS, PIXEL_STAR_SET, STAR_SET, type Particle } from "@/lib/effect-layouts";
import { EffectGlyph, EffectGradients } from "./glyphs";
import { EFFECT_KEYFRAMES, FALLS_PER_LOOP, swingsPerLoop, TWINKLES_PER_LOOP } from "./keyframes";

type Glow = { color: string; opacity: number; style: CSSProperties };

const GLOWS: Partial<Record<EffectId, Glow[]>> = {
  petals: [
    { color: "#ff7eb6", opacity: 0.2, style: { left: "-10%", top: "-15%" } },
    { color: "#ff9ccb", opacity: 0.15, style: { right: "-10%", bottom: "-15%" } },
  ],
  hearts: [
    { color: "#d58bff", opacity: 0.2, style: { left: "-10%", top: "-15%" } },
    { color: "#ff9ccb", opacity: 0.15, style: { right: "-10%", bottom: "-15%" } },
  ],
  snow: [{ color: "#7cc7ff", opacity: 0.15, style: { right: "-10%", top: "-15%" } }],
  embers: [{ color: "#ff5a1f", opacity: 0.25, style: { left: "25%", bottom: "-25%" } }],
  bubbles: [{ color: "#2dd4bf", opacity: 0.12, style: { left: "25%", top: "-25%" } }],
  stars: [
    { color: "#7c3aed", opacity: 0.25, style: { right: "-10%", top: "20%" } },
    { color: "#db2777", opacity: 0.12, style: { left: "-10%", bottom: "-15%" } },
  ],
  poop: [{ color: "#8b5a2b", opacity: 0.2, style: { left: "25%", bottom: "-25%" } }],
  tolvar: [{ color: "#ef3b4d", opacity: 0.2, style: { right: "-10%", bottom: "-15%" } }],
};

const AURORA = [
  ["#ff0018", "-8%", "-12%"],
  ["#ffa52c", "22%", "-18%"],
  ["#ffe93b", "52%", "-10%"],
  ["#00c040", "70%", "30%"],
  ["#3b6bff", "35%", "55%"],
  ["#a23cff", "0%", "48%"],
] as const;

function Particles({ effect }: { effect: EffectId }) {
  const set = PARTICLE_SETS[effect];
  if (!set) return null;
  const emoji = effect === "poop";
  return (
    <>
      {set.particles.map((p: Particle, i) => (
        <span
          key={i}
          className={set.motion === "falling" ? "fx-particle fx-fall" : "fx-particle fx-rise"}
          style={
            {
              "--x": `${p.x}%`,
              "--size": `${p.size}px`,
              "--opacity": p.opacity,
              "--loop": `${p.duration * FALLS_PER_LOOP}s`,
              "--delay": `${p.delay}s`,
              "--sway": `${p.sway}px`,
              "--spin-from": `${p.spinFrom}deg`,
              "--spin-to": `${p.spinTo}deg`,
              "--rise": `${p.rise}vh`,
              "--color": p.color,
              fontSize: emoji ? p.size : undefined,
            } as CSSProperties
          }
        >
          <span
            className={emoji ? "fx-glyph fx-spin-only" : set.motion === "falling" ? "fx-glyph fx-flutter" : "fx-glyph fx-wobble"}
            style={emoji ? undefined : { animationName: `fx-swing-${swingsPerLoop(p.duration, p.flutter)}` }}
          >
            <EffectGlyph effect={effect} color={p.color} />
          </span>
        </span>
      ))}
    </>
  );
}

function RuneCircle({ ticks }: { ticks: number }) {
  const marks = Array.from({ length: ticks }, (_, i) => {
    const angle = (i / ticks) * 2 * Math.PI;
    const outer = i % 4 === 0 ? 95 : 91;
    return (
      <line
        key={i}
        x1={100 + 86 * Math.cos(angle)}
        y1={100 + 86 * Math.sin(angle)}
        x2={100 + outer * Math.cos(angle)}
        y2={100 + outer * Math.sin(angle)}
      />
    );
  });
  return (
    <svg viewBox="0 0 200 200" fill="none" stroke="var(--accent)" strokeWidth="0.8" aria-hidden>
      <circle cx="100" cy="100" r="96" />
      <circle cx="100" cy="100" r="84" strokeDasharray="2 4" />
      <circle cx="100" cy="100" r="58" />
      <polygon points="100,42 150,129 50,129" />
      <polygon points="100,158 50,71 150,71" />
      {marks}
    </svg>
  );
}

function Twinkles({ stars, pixel }: { stars: typeof STAR_SET; pixel: boolean }) {
  return (
    <>
      {stars.map((s, i) => (
        <span
          key={i}
          className={pixel ? "fx-twinkle fx-twinkle-steps" : "fx-twinkle"}
          style={{
            left: `${s.x}%`,
            top: `${s.y}%`,
            width: s.size,
            height: s.size,
            animationDuration: `${s.duration * TWINKLES_PER_LOOP}s`,
            animationDelay: `${s.delay}s`,
          }}
        >
          {pixel ? (
            <span style={{ display: "block", width: "100%", height: "100%", background: s.color }} />
          ) : (
            <EffectGlyph effect="stars" color={s.color} />
          )}
        </span>
      ))}
    </>
  );
}

function content(effect: EffectId): ReactNode {
  const glows = (GLOWS[effect] ?? []).map((g, i) => (
    <span key={`g${i}`} className="fx-glow" style={{ ...g.style, background: g.color, opacity: g.opacity }} />
  ));
  switch (effect) {
    case "stars":
      return (
        <>
          {glows}
          <Twinkles stars={STAR_SET} pixel={false} />
          <span className="fx-shooting" style={{ left: "78%", top: "8%", animationDuration: "9s", animationDelay: "-2s" }} />
          <span className="fx-shooting" style={{ left: "55%", top: "22%", animationDuration: "13s", animationDelay: "-9s" }} />
        </>
      );
    case "pixels":
      return (
        <>
          <Twinkles stars={PIXEL_STAR_SET} pixel />
          <span className="fx-moon" />
          <Particles effect="pixels" />
        </>
      );
    case "confetti":
      return (
        <>
          <span className="fx-rainbow-bar" />
          <Particles effect="confetti" />
        </>
      );
    case "tolvar":
      return (
        <>
          {glows}
          <span className="fx-rune fx-rune-outer">
            <RuneCircle ticks={48} />
          </span>
          <span className="fx-rune fx-rune-inner">
            <RuneCircle ticks={24} />
          </span>
          <Particles effect="tolvar" />
        </>
      );
    default:
      return (
        <>
          {glows}
          <Particles effect={effect} />
        </>
      );
  }
}

function backdrop(effect: EffectId): ReactNode {
  if (effect !== "confetti") return null;
  return AURORA.map(([color, left, top], i) => (
    <span key={i} className="fx-aurora" style={{ background: color, left, top, animationDelay: `${-4 * i}s` }} />
  ));
}

export function EffectLayerView({ effect, layer, hidden }: { effect: EffectId; layer: EffectLayer; hidden: boolean }) {
  const running = useRunningInstances();
  const drawn = EFFECT_LAYER[effect] === layer ? content(effect) : layer === "background" ? backdrop(effect) : null;
  if (!drawn) return null;
  const paused = hidden || running.size > 0;
  return (
    <div
      aria-hidden
      data-effect={effect}
      data-paused={paused ? "" : undefined}
      className={layer === "overlay" ? "fx-layer fx-overlay" : "fx-layer fx-background"}
    >
      <style>{EFFECT_KEYFRAMES}</style>
      <EffectGradients />
      {drawn}
    </div>
  );
}
