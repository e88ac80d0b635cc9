"use client";
// The state a card and a row of the instances page derive from one instance. Its queries start only once the
// card has been on screen, so a long list asks nothing about instances never scrolled to.
import { useEffect, useRef, useState, type RefObject } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { api, type MinecraftInstance } from "@/lib/api";
import { getHost } from "@/lib/bridge/host";
import { useModpackUpdateCheck } from "@/lib/query/content";
import { instanceEffects, useInstanceValidation, useUpdateInstance } from "@/lib/query/instances";
import { useScreenshots } from "@/lib/query/worlds";
import { useCountUp } from "@/lib/use-count-up";
import { usePageFacts } from "./instances-context";

// True once the element has come within `margin` of the viewport; stays true.
export function useSeen(ref: RefObject<HTMLElement | null>, margin = "200px"): boolean {
  const [seen, setSeen] = useState(false);
  useEffect(() => {
    const el = ref.current;
    if (seen || !el) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) {
          setSeen(true);
          observer.disconnect();
        }
      },
      { rootMargin: margin },
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref, seen, margin]);
  return seen;
}

export function useInstanceCardState(instance: MinecraftInstance, seen: boolean) {
  const qc = useQueryClient();
  const { running, online } = usePageFacts();
  const id = instance.id;
  const validation = useInstanceValidation(seen ? id : null);
  const packUpdate = useModpackUpdateCheck(id, seen && !!instance.modpack_project_id && online);
  const screenshots = useScreenshots(seen ? id : null);
  const playtime = useCountUp(instance.total_playtime_secs);
  const update = useUpdateInstance();
  // The star of the record as the card shows it; a click while one toggle runs is not lost.
  const toggling = useRef(false);

  const newest = (screenshots.data ?? []).reduce<{ path: string; taken_at: number } | null>(
    (best, s) => (!best || s.taken_at > best.taken_at ? s : best),
    null,
  );
  let thumbnail: string | null = null;
  if (newest) {
    try {
      thumbnail = getHost().convertFileSrc(newest.path);
    } catch {
      thumbnail = null;
    }
  }

  // Starts from a fresh read so that changes made meanwhile (a fix, a pack update) are not overwritten.
  const toggleFavorite = async () => {
    if (toggling.current) return;
    toggling.current = true;
    try {
      const fresh = await api.instances.get(id);
      await update.mutateAsync({ ...fresh, favorite: !instance.favorite });
    } catch {
      await instanceEffects.changed(qc);
    } finally {
      toggling.current = false;
    }
  };

  return {
    validation: validation.data ?? null,
    online,
    packUpdate: (packUpdate.data ?? null) as { id: string; version_number: string } | null,
    running: running.has(id),
    playtime,
    thumbnail,
    toggleFavorite,
  };
}
