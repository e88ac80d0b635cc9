"use client";
// A whole number that moves to its target over a duration, eased out by the cube, one step per frame.
import { useEffect, useRef, useState } from "react";

export function countUpValue(from: number, to: number, progress: number): number {
  const p = Math.min(1, Math.max(0, progress));
  return Math.round(from + (to - from) * (1 - (1 - p) ** 3));
}

export function useCountUp(target: number, durationMs = 500, fromZero = false): number {
  const [value, setValue] = useState(fromZero ? 0 : target);
  // The value last shown, where the next run starts from.
  const shown = useRef(value);

  useEffect(() => {
    const from = shown.current;
    if (from === target) return;
    const start = performance.now();
    let frame = 0;
    const step = (now: number) => {
      const progress = durationMs > 0 ? (now - start) / durationMs : 1;
      shown.current = countUpValue(from, target, progress);
      setValue(shown.current);
      if (progress < 1) frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [target, durationMs]);

  return value;
}
