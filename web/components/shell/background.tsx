"use client";
// The signed-in background: the stored picture (or the built-in one), its tint, the accent glows and the
// theme's background effects. The whole of it is one layer of its own, drawn once and kept while the page scrolls
// over it.
import { ThemeEffects } from "@/components/effects/theme-effects";
import { useBackgroundImage, useSettings } from "@/lib/query/settings";

export function Background() {
  const { data: settings } = useSettings();
  const { data: image } = useBackgroundImage();
  const disabled = settings?.background_disabled === true;
  // The tint's strength is in its colour: an opacity would paint it through a buffer of the window's size.
  const opacity = (typeof settings?.background_overlay_opacity === "number" ? settings.background_overlay_opacity : 70) / 100;
  return (
    <div aria-hidden className="pointer-events-none absolute inset-0 overflow-hidden will-change-transform">
      {!disabled && (
        <>
          <div
            data-theme-bg-media
            className="absolute inset-0 bg-cover bg-center"
            style={{ backgroundImage: `url(${JSON.stringify(image || "/bg.webp")})` }}
          />
          <div
            data-theme-bg-media
            className="absolute inset-0"
            style={{ background: `color-mix(in srgb, var(--overlay-tint) ${Math.round(opacity * 100)}%, transparent)` }}
          />
        </>
      )}
      <div data-theme-bg-glow className="accent-glow absolute -left-40 -top-40 h-[520px] w-[520px] rounded-full" />
      <div data-theme-bg-glow className="accent-glow absolute -bottom-52 right-0 h-[460px] w-[460px] rounded-full [--glow:0.6]" />
      <div className="absolute inset-x-0 bottom-0 h-48 bg-gradient-to-t from-background to-transparent" />
      <ThemeEffects layer="background" />
    </div>
  );
}
