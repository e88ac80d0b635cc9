"use client";
// The 3D preview of a skin (and cape) on skinview3d: drag to turn, scroll to zoom.
import { useEffect, useRef, useState, type RefObject } from "react";
import {
  IdleAnimation,
  RunningAnimation,
  SkinViewer,
  WalkingAnimation,
  WaveAnimation,
  type PlayerAnimation,
} from "skinview3d";

import { SkinBodyIcon } from "./skin-icons";

export type SkinPose = "idle" | "walking" | "running" | "waving" | "still";

export interface SkinPreviewHandle {
  resetView(): void;
}

function animationFor(pose: string): PlayerAnimation | null {
  switch (pose) {
    case "walking":
      return new WalkingAnimation();
    case "running":
      return new RunningAnimation();
    case "waving":
      return new WaveAnimation();
    case "still":
      return null;
    default:
      return new IdleAnimation();
  }
}

// One viewer for the page's life: its WebGL context, shaders and model are built on the first preview shown
// and its canvas moves into every later one; while no preview is shown it draws nothing. Building a viewer per
// visit left the engine's code for all of that behind, visit after visit.
let kept: SkinViewer | null = null;
let webglRefused = false;

function keptViewer(width: number, height: number): SkinViewer | null {
  if (kept || webglRefused) return kept;
  const canvas = document.createElement("canvas");
  canvas.dataset.testid = "skin-preview";
  canvas.setAttribute("aria-label", "3D skin preview");
  canvas.setAttribute("role", "img");
  canvas.className = "cursor-grab touch-none active:cursor-grabbing";
  try {
    kept = new SkinViewer({ canvas, width, height, renderPaused: true });
  } catch (reason) {
    console.warn("3D skin preview unavailable:", reason);
    webglRefused = true;
    return null;
  }
  kept.controls.enableZoom = true;
  kept.controls.enablePan = false;
  kept.controls.minDistance = 20;
  kept.controls.maxDistance = 60;
  kept.fov = 50;
  return kept;
}

export function SkinPreview({
  skinUrl,
  variant,
  capeUrl = null,
  pose = "idle",
  width = 220,
  height = 340,
  handleRef,
}: {
  skinUrl: string | null;
  variant: "classic" | "slim";
  capeUrl?: string | null;
  pose?: SkinPose;
  width?: number;
  height?: number;
  handleRef?: RefObject<SkinPreviewHandle | null>;
}) {
  const holder = useRef<HTMLDivElement>(null);
  const viewer = useRef<SkinViewer | null>(null);
  // Without WebGL the flat front view stands in for the model.
  const [noWebGL, setNoWebGL] = useState(webglRefused);

  useEffect(() => {
    const v = keptViewer(width, height);
    if (!v) {
      queueMicrotask(() => setNoWebGL(true));
      return;
    }
    const box = holder.current;
    // Another preview still holding the canvas gives it up.
    box?.replaceChildren(v.canvas);
    v.resetCameraPose();
    v.renderPaused = false;
    viewer.current = v;
    if (handleRef) handleRef.current = { resetView: () => viewer.current?.resetCameraPose() };
    return () => {
      viewer.current = null;
      if (handleRef) handleRef.current = null;
      if (v.canvas.parentElement !== box) return;
      v.renderPaused = true;
      v.animation = null;
      v.loadSkin(null);
      v.loadCape(null);
      v.canvas.remove();
    };
    // Created once; size, skin, cape and pose are applied to the living viewer below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    viewer.current?.setSize(width, height);
  }, [width, height]);

  useEffect(() => {
    const v = viewer.current;
    if (!v) return;
    if (skinUrl === null) v.loadSkin(null);
    else void v.loadSkin(skinUrl, { model: variant === "slim" ? "slim" : "default" })?.catch(() => undefined);
  }, [skinUrl, variant]);

  useEffect(() => {
    const v = viewer.current;
    if (!v) return;
    if (capeUrl === null) v.loadCape(null);
    else void v.loadCape(capeUrl)?.catch(() => undefined);
  }, [capeUrl]);

  useEffect(() => {
    if (viewer.current) viewer.current.animation = animationFor(pose);
  }, [pose]);

  if (noWebGL) {
    return (
      <div role="img" aria-label="Skin preview" className="flex items-center justify-center" style={{ width, height }}>
        {skinUrl && <SkinBodyIcon src={skinUrl} variant={variant} size={Math.round(height * 0.8)} />}
      </div>
    );
  }
  return <div ref={holder} style={{ width, height }} />;
}
