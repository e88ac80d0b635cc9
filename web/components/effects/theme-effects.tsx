"use client";
// The animated layer of the signature themes. Follows the root's data-theme and data-effects live; the layer's
// code and particle layouts load only once a theme with an effect is chosen, so the plain themes start without
// them.
import dynamic from "next/dynamic";
import { useEffect, useState } from "react";
import { currentEffect, type EffectLayer } from "@/lib/effect-choice";

const EffectLayerView = dynamic(() => import("./effect-layer").then((m) => m.EffectLayerView), { ssr: false });

function useRootAttributes(): { theme: string | null; effects: string | null; hidden: boolean } {
  const [state, setState] = useState({ theme: null as string | null, effects: null as string | null, hidden: false });
  useEffect(() => {
    const root = document.documentElement;
    const read = () =>
      setState({
        theme: root.getAttribute("data-theme"),
        effects: root.getAttribute("data-effects"),
        hidden: document.hidden,
      });
    read();
    const observer = new MutationObserver(read);
    observer.observe(root, { attributes: true, attributeFilter: ["data-theme", "data-effects"] });
    document.addEventListener("visibilitychange", read);
    return () => {
      observer.disconnect();
      document.removeEventListener("visibilitychange", read);
    };
  }, []);
  return state;
}

export function ThemeEffects({ layer }: { layer: EffectLayer }) {
  const { theme, effects, hidden } = useRootAttributes();
  const effect = currentEffect(theme, effects);
  return effect ? <EffectLayerView effect={effect} layer={layer} hidden={hidden} /> : null;
}
