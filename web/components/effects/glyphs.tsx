// The glyph each effect's particles are drawn with, and the hidden drawing that defines their gradients.
import type { CSSProperties } from "react";
import type { EffectId } from "@/lib/effect-choice";

const PETAL =
  "M12 23C4.5 17.5 3.2 9.6 7.4 3.6 9 5.6 10.4 6 12 4.6 13.6 6 15 5.6 16.6 3.6 20.8 9.6 19.5 17.5 12 23Z";
const HEART =
  "M12 21.3 10.6 20C5.4 15.4 2 12.3 2 8.5 2 5.4 4.4 3 7.5 3c1.7 0 3.4.8 4.5 2.1C13.1 3.8 14.8 3 16.5 3 19.6 3 22 5.4 22 8.5c0 3.8-3.4 6.9-8.6 11.5L12 21.3Z";

export function EffectGradients() {
  return (
    <svg width="0" height="0" aria-hidden style={{ position: "absolute" }}>
      <defs>
        <linearGradient id="fx-petal-fill" x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor="#ffe3ef" />
          <stop offset="0.55" stopColor="#ffb3d2" />
          <stop offset="1" stopColor="#ff7eb6" />
        </linearGradient>
        <linearGradient id="fx-heart-fill" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#ffd6f0" />
          <stop offset="0.5" stopColor="#f0a6ff" />
          <stop offset="1" stopColor="#c58bff" />
        </linearGradient>
      </defs>
    </svg>
  );
}

const round = (background: string, extra: CSSProperties = {}): CSSProperties => ({
  width: "100%",
  height: "100%",
  borderRadius: "9999px",
  background,
  ...extra,
});

export function EffectGlyph({ effect, style, color }: { effect: EffectId; style?: CSSProperties; color?: string }) {
  const box: CSSProperties = { display: "block", width: "100%", height: "100%", ...style };
  switch (effect) {
    case "petals":
      return (
        <svg viewBox="0 0 24 24" style={{ ...box, filter: "drop-shadow(0 0 4px #ff7eb680)" }} aria-hidden>
          <path d={PETAL} fill="url(#fx-petal-fill)" />
        </svg>
      );
    case "hearts":
      return (
        <svg viewBox="0 0 24 24" style={{ ...box, filter: "drop-shadow(0 0 5px #c58bff80)" }} aria-hidden>
          <path d={HEART} fill="url(#fx-heart-fill)" />
        </svg>
      );
    case "snow":
      return <span style={{ ...box, ...round("radial-gradient(circle, #fff 0%, #eaf6ff 45%, transparent 72%)") }} />;
    case "embers":
      return <span style={{ ...box, ...round("#ffb347", { boxShadow: "0 0 6px 2px #ff6a1fb3" }) }} />;
    case "bubbles":
      return (
        <span
          style={{
            ...box,
            ...round("radial-gradient(circle at 32% 30%, #ffffffb3 0 12%, #a5f3fc1f 30%, #2dd4bf14 70%)", {
              border: "1px solid #a5f3fc66",
            }),
          }}
        />
      );
    case "stars":
      return <span style={{ ...box, ...round(color ?? "#fff", { boxShadow: `0 0 4px ${color ?? "#fff"}` }) }} />;
    case "pixels":
      return <span style={{ ...box, background: "#b8f25a", boxShadow: "0 0 6px #7fdc5cb3" }} />;
    case "confetti":
      return <span style={{ ...box, height: "45%", borderRadius: 2, background: color ?? "#ff0018" }} />;
    case "tolvar":
      return <span style={{ ...box, ...round("radial-gradient(circle, #ffd0d5 0%, #ff5064 45%, transparent 72%)") }} />;
    case "poop":
      return (
        <span style={{ ...box, lineHeight: 1, filter: "drop-shadow(0 2px 3px #0006)", fontSize: "inherit" }} aria-hidden>
          💩
        </span>
      );
  }
}
