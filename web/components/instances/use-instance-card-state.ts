"use client";
// The state a card and a row of the instances page derive from one instance. Its queries start only once the
// card has settled on screen, so a long list asks nothing about instances never scrolled to.
import { useEffect, useRef, useState, type RefObject } from "react";
import { flushSync } from "react-dom";
import { useQueryClient } from "@tanstack/react-query";
import { api, type MinecraftInstance } from "@/lib/api";
import { getHost } from "@/lib/bridge/host";
import { useModpackUpdateCheck } from "@/lib/query/content";
import { instanceEffects, useInstanceValidation, useUpdateInstance } from "@/lib/query/instances";
import { useScreenshots } from "@/lib/query/worlds";
import { useCountUp } from "@/lib/use-count-up";
import { usePageFacts } from "./instances-context";

// Instances whose card has once settled on screen; a card built again for one of them starts settled.
const settledIds = new Set<string>();
const SETTLE_MS = 250;

// When anything in the document last scrolled (one listener for every card).
let lastScroll = -Infinity;
let listening = false;
function listenForScrolls() {
  if (listening) return;
  listening = true;
  document.addEventListener("scroll", () => (lastScroll = performance.now()), { capture: true, passive: true });
}

// One observer for every card waiting to settle: a card built while the list scrolls only registers with it,
// rather than making an observer of its own.
type Sighting = (onScreen: boolean) => void;
const watched = new Map<Element, Sighting>();
let sharedObserver: IntersectionObserver | null = null;
function watch(el: Element, seen: Sighting): () => void {
  sharedObserver ??= new IntersectionObserver((entries) => {
    for (const entry of entries) watched.get(entry.target)?.(entry.isIntersecting);
  });
  watched.set(el, seen);
  sharedObserver.observe(el);
  return () => {
    watched.delete(el);
    sharedObserver?.unobserve(el);
  };
}

// True once the element has stayed on screen for a moment with the page at rest; stays true. Cards that only
// pass by while the list scrolls ask nothing.
export function useSettled(ref: RefObject<HTMLElement | null>, id: string): boolean {
  const [settled, setSettled] = useState(() => settledIds.has(id));
  useEffect(() => {
    const el = ref.current;
    if (settled || !el) return;
    listenForScrolls();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const wait = (ms: number) => {
      timer = setTimeout(() => {
        const still = performance.now() - lastScroll;
        if (still < SETTLE_MS) return wait(SETTLE_MS - still);
        settledIds.add(id);
        // Drawn in this task, so cards settling together start their queries one task each.
        flushSync(() => setSettled(true));
      }, ms);
    };
    const unwatch = watch(el, (onScreen) => {
      if (onScreen && timer === undefined) wait(SETTLE_MS);
      else if (!onScreen && timer !== undefined) {
        clearTimeout(timer);
        timer = undefined;
      }
    });
    return () => {
      unwatch();
      clearTimeout(timer);
    };
  }, [ref, id, settled]);
  return settled;
}

export function useInstanceCardState(instance: MinecraftInstance, seen: boolean) {
  const qc = useQueryClient();
  const { running, online } = usePageFacts();
  const id = instance.id;
  // Until then the queries name no instance, so the cards waiting share one idle cache entry each.
  const validation = useInstanceValidation(seen ? id : null);
  const packUpdate = useModpackUpdateCheck(seen ? id : null, seen && !!instance.modpack_project_id && online);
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
