// The settings page's tile of a signature theme: its colours, a glow of its accent and a few of its glyphs.
import type { CSSProperties } from "react";
import { ACCENT_COLORS, signatureTheme, THEME_PRESETS } from "@/lib/theme";
import type { EffectId } from "@/lib/effect-choice";
import { EffectGlyph, EffectGradients } from "./glyphs";

// (left %, top %, size px, rotation degrees)
const SPOTS = [
  [10, 16, 14, 20],
  [28, 52, 10, -30],
  [50, 22, 12, 45],
  [68, 58, 9, 10],
  [84, 18, 13, -60],
  [40, 72, 8, 80],
  [92, 64, 10, 30],
] as const;
const SPOT_COLORS = ["#ff0018", "#ffa52c", "#ffff41", "#00c040", "#3b6bff", "#a23cff", "#f5a9b8"];
const SMALL: ReadonlySet<string> = new Set(["embers", "stars", "pixels", "tolvar"]);

export function ThemePreview({ id }: { id: string }) {
  const theme = signatureTheme(id);
  const preset = THEME_PRESETS.find((p) => p.id === id);
  if (!theme || !preset) return null;
  const swatch = ACCENT_COLORS.find((a) => a.id === theme.accent)?.swatch ?? "var(--accent)";
  const effect = theme.effect === "none" ? null : (theme.effect as EffectId);
  const pixels = effect === "pixels";
  return (
    <div
      aria-hidden
      className="relative h-24 w-full overflow-hidden"
      style={{ background: `linear-gradient(135deg, ${preset.surfaceStrong}, ${preset.background})` }}
    >
      {effect && (
        <>
          <EffectGradients />
          <span
            className="absolute -right-6 -top-6 h-20 w-20 rounded-full"
            style={{ background: swatch, opacity: 0.3, filter: "blur(18px)" }}
          />
          {SPOTS.map(([left, top, size, rotate], i) => {
            const px = SMALL.has(effect) ? Math.max(2, size / 4) : size;
            const style: CSSProperties = {
              position: "absolute",
              left: `${left}%`,
              top: `${top}%`,
              width: px,
              height: effect === "confetti" ? px * 0.45 : px,
              fontSize: px,
              transform: `rotate(${rotate}deg)`,
            };
            return (
              <span key={i} style={style}>
                <EffectGlyph effect={effect} color={SPOT_COLORS[i]} />
              </span>
            );
          })}
          {pixels && (
            <>
              <span className="absolute right-[12%] top-[10%] h-3 w-3" style={{ background: "#e9ecd9", opacity: 0.7 }} />
              <span className="absolute inset-x-0 bottom-0 h-[10%]" style={{ background: "#6b4a2f" }} />
              <span className="absolute inset-x-0 bottom-[10%] h-[8%]" style={{ background: "#5d8a3a" }} />
            </>
          )}
        </>
      )}
      <span
        className={pixels ? "absolute bottom-[22%] left-3 h-1.5 w-8" : "absolute bottom-3 left-3 h-1.5 w-8 rounded-full"}
        style={{ background: swatch }}
      />
    </div>
  );
}
