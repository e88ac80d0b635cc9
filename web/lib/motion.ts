"use client";
// Whether anything on screen may move: the document is shown, the window has not been unfocused for long,
// the user has not asked for reduced motion, and the host renders with GPU acceleration (software rendering
// pays for every animation frame with the processor). One store for the page; it listens to the browser's
// own notifications and keeps at most one timer, for the unfocused delay.
import { useSyncExternalStore } from "react";

export const UNFOCUSED_PAUSE_MS = 30_000;

export interface MotionFacts {
  hidden: boolean;
  unfocusedForLong: boolean;
  reducedMotion: boolean;
  softwareRendering: boolean;
}

export const motionAllowed = (f: MotionFacts): boolean =>
  !f.hidden && !f.unfocusedForLong && !f.reducedMotion && !f.softwareRendering;

declare global {
  interface Window {
    // Set by the window host before the first script when it renders without GPU acceleration.
    __TOLVAR_RENDERING__?: string;
  }
}

const listeners = new Set<() => void>();
// False until the store has read the facts: a component mounted before the first subscription starts no media.
let allowed = false;
let started = false;
let unfocusedForLong = false;
let unfocusedTimer: ReturnType<typeof setTimeout> | undefined;

function facts(): MotionFacts {
  return {
    hidden: document.visibilityState === "hidden",
    unfocusedForLong,
    reducedMotion: window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false,
    softwareRendering: window.__TOLVAR_RENDERING__ === "software",
  };
}

function update() {
  const next = motionAllowed(facts());
  if (next === allowed) return;
  allowed = next;
  document.documentElement.toggleAttribute("data-motion-paused", !allowed);
  listeners.forEach((l) => l());
}

function start() {
  if (started) return;
  started = true;
  document.addEventListener("visibilitychange", update);
  window.matchMedia?.("(prefers-reduced-motion: reduce)").addEventListener?.("change", update);
  window.addEventListener("blur", () => {
    clearTimeout(unfocusedTimer);
    unfocusedTimer = setTimeout(() => {
      unfocusedForLong = true;
      update();
    }, UNFOCUSED_PAUSE_MS);
  });
  window.addEventListener("focus", () => {
    clearTimeout(unfocusedTimer);
    unfocusedForLong = false;
    update();
  });
  allowed = !motionAllowed(facts());
  update();
}

function subscribe(listener: () => void) {
  start();
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// True while things may move; false on the server and until the first subscriber has read the facts.
export function useMotionAllowed(): boolean {
  return useSyncExternalStore(
    subscribe,
    () => allowed,
    () => false,
  );
}
