"use client";
// Flat skin and cape pictures drawn from an image address: the body's front view, the face and the cape front.
import { useEffect, useRef, useState, type CSSProperties } from "react";
import { cn } from "@/lib/cn";

export type SkinVariantName = "classic" | "slim";

export interface BodyCopy {
  part: string;
  // Source rectangle in 64-texel units (scaled by the image's width / 64 when drawn).
  sx: number;
  sy: number;
  w: number;
  h: number;
  // Destination in buffer pixels.
  dx: number;
  dy: number;
  mirror: boolean;
}

// The copies that make the front view of a skin of `width` × `height`, in drawing order, and the buffer width.
export function bodyIconLayout(width: number, height: number, variant: string): { legacy: boolean; arm: number; bufferWidth: number; copies: BodyCopy[] } {
  const legacy = height / width < 0.75;
  const A = legacy ? 4 : variant === "slim" ? 3 : 4;
  const c = (part: string, sx: number, sy: number, w: number, h: number, dx: number, dy: number, mirror = false): BodyCopy => ({
    part,
    sx,
    sy,
    w,
    h,
    dx,
    dy,
    mirror,
  });
  const copies: BodyCopy[] = [
    c("head", 8, 8, 8, 8, A, 0),
    c("right arm", 44, 20, A, 12, 0, 8),
    c("body", 20, 20, 8, 12, A, 8),
    legacy ? c("left arm", 44, 20, A, 12, A + 8, 8, true) : c("left arm", 36, 52, A, 12, A + 8, 8),
    c("right leg", 4, 20, 4, 12, A, 20),
    legacy ? c("left leg", 4, 20, 4, 12, A + 4, 20, true) : c("left leg", 20, 52, 4, 12, A + 4, 20),
  ];
  if (!legacy) {
    copies.push(
      c("hat", 40, 8, 8, 8, A, 0),
      c("right sleeve", 44, 36, A, 12, 0, 8),
      c("jacket", 20, 36, 8, 12, A, 8),
      c("left sleeve", 52, 52, A, 12, A + 8, 8),
      c("right trouser leg", 4, 36, 4, 12, A, 20),
      c("left trouser leg", 4, 52, 4, 12, A + 4, 20),
    );
  }
  return { legacy, arm: A, bufferWidth: 2 * A + 8, copies };
}

export function SkinBodyIcon({
  src,
  variant,
  size = 96,
  className,
}: {
  src: string;
  variant: SkinVariantName | string;
  size?: number;
  className?: string;
}) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const [bufferWidth, setBufferWidth] = useState<number | null>(null);

  useEffect(() => {
    const el = canvas.current;
    if (!el || !src) return;
    let current = true;
    const img = new Image();
    // Texture servers answer with CORS headers (the 3D preview needs them too); the canvas stays readable.
    if (/^https?:/i.test(src)) img.crossOrigin = "anonymous";
    img.onload = () => {
      if (!current) return;
      const W = img.naturalWidth || 64;
      const H = img.naturalHeight || 64;
      const k = W / 64;
      const layout = bodyIconLayout(W, H, variant);
      el.width = layout.bufferWidth;
      el.height = 32;
      const ctx = el.getContext("2d");
      if (!ctx) return;
      ctx.imageSmoothingEnabled = false;
      ctx.clearRect(0, 0, el.width, el.height);
      for (const p of layout.copies) {
        if (p.mirror) {
          ctx.save();
          ctx.translate(p.dx + p.w, p.dy);
          ctx.scale(-1, 1);
          ctx.drawImage(img, p.sx * k, p.sy * k, p.w * k, p.h * k, 0, 0, p.w, p.h);
          ctx.restore();
        } else {
          ctx.drawImage(img, p.sx * k, p.sy * k, p.w * k, p.h * k, p.dx, p.dy, p.w, p.h);
        }
      }
      setBufferWidth(layout.bufferWidth);
    };
    img.onerror = () => {
      if (!current) return;
      el.getContext("2d")?.clearRect(0, 0, el.width, el.height);
    };
    img.src = src;
    return () => {
      current = false;
      img.onload = null;
      img.onerror = null;
    };
  }, [src, variant, size]);

  const width = bufferWidth === null ? size / 2 : (bufferWidth / 32) * size;
  return (
    <canvas
      ref={canvas}
      aria-hidden
      data-testid="skin-body-icon"
      className={cn("shrink-0", className)}
      style={{ width, height: size, imageRendering: "pixelated" }}
    />
  );
}

// A CSS url() of an address, quoted.
const cssUrl = (src: string) => `url("${src.replace(/["\\\n\r]/g, (ch) => `\\${ch.charCodeAt(0).toString(16)} `)}")`;

export function SkinFaceIcon({ src, size = 56, className }: { src: string; size?: number; className?: string }) {
  const style: CSSProperties = {
    width: size,
    height: size,
    backgroundImage: src ? cssUrl(src) : undefined,
    // The image keeps its aspect: 8·size wide, so a 64×32 skin is not stretched.
    backgroundSize: `${8 * size}px auto`,
    backgroundPosition: `-${size}px -${size}px`,
    backgroundRepeat: "no-repeat",
    imageRendering: "pixelated",
  };
  return <div aria-hidden data-testid="skin-face-icon" className={cn("shrink-0", className)} style={style} />;
}

export function CapeIcon({
  src,
  width = 40,
  height = 64,
  className,
}: {
  src: string;
  width?: number;
  height?: number;
  className?: string;
}) {
  const style: CSSProperties = {
    width,
    height,
    backgroundImage: src ? cssUrl(src) : undefined,
    backgroundSize: `${64 * (width / 10)}px ${32 * (height / 16)}px`,
    backgroundPosition: `-${width / 10}px -${height / 16}px`,
    backgroundRepeat: "no-repeat",
    imageRendering: "pixelated",
  };
  return <div aria-hidden data-testid="cape-icon" className={cn("shrink-0", className)} style={style} />;
}
