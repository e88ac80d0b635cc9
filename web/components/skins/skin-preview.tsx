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
  const canvas = useRef<HTMLCanvasElement>(null);
  const viewer = useRef<SkinViewer | null>(null);
  // Without WebGL the flat front view stands in for the model.
  const [noWebGL, setNoWebGL] = useState(false);

  useEffect(() => {
    if (!canvas.current) return;
    let v: SkinViewer;
    try {
      v = new SkinViewer({ canvas: canvas.current, width, height });
    } catch (reason) {
      console.warn("3D skin preview unavailable:", reason);
      queueMicrotask(() => setNoWebGL(true));
      return;
    }
    v.controls.enableZoom = true;
    v.controls.enablePan = false;
    v.controls.minDistance = 20;
    v.controls.maxDistance = 60;
    v.fov = 50;
    v.animation = new IdleAnimation();
    viewer.current = v;
    if (handleRef) handleRef.current = { resetView: () => viewer.current?.resetCameraPose() };
    return () => {
      viewer.current = null;
      if (handleRef) handleRef.current = null;
      v.dispose();
      // Gives the WebGL context back at once instead of when the canvas is collected.
      v.renderer.forceContextLoss();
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
  return (
    <canvas
      ref={canvas}
      data-testid="skin-preview"
      aria-label="3D skin preview"
      role="img"
      className="cursor-grab touch-none active:cursor-grabbing"
      style={{ width, height }}
    />
  );
}
