"use client";
// One search hit: a link to its project page with the install action beside it.
import Link from "next/link";
import { memo, useLayoutEffect, useRef } from "react";
import { Check, Puzzle } from "lucide-react";
import type { ModProject } from "@/lib/api";
import { formatDownloads } from "@/lib/format";
import { countUpValue } from "@/lib/use-count-up";
import { cn } from "@/lib/cn";
import { Badge, Button } from "@/components/ui/controls";
import { CARD_TYPE_BADGES, projectHref } from "./rules";

// The card look of `glass-card` without its backdrop blur: the surface is opaque in every theme, so the blur
// never shows, yet it costs a filtered pass per card on each frame.
export const CARD_SURFACE =
  "border border-border bg-surface transition-colors hover:border-border-strong hover:bg-surface-strong";

const COUNT_UP_MS = 500;

type Hit = Pick<
  ModProject,
  "id" | "source" | "project_type" | "name" | "author" | "summary" | "icon_url" | "downloads" | "loaders"
>;

export const ProjectCard = memo(function ProjectCard({
  hit,
  installed,
  onInstall,
}: {
  hit: Hit;
  installed: boolean;
  onInstall: (hit: Hit) => void;
}) {
  const typeBadge = CARD_TYPE_BADGES[hit.project_type];
  const loader = hit.project_type !== "resourcepack" && hit.project_type !== "datapack" ? hit.loaders[0] : undefined;
  return (
    <article
      className={cn(CARD_SURFACE, "relative flex flex-col gap-3 rounded-2xl p-4")}
      data-testid="project-card"
    >
      <Link href={projectHref(hit)} prefetch={false} aria-label={hit.name} className="absolute inset-0 rounded-2xl" />
      <div className="pointer-events-none flex items-center gap-3">
        <div className="relative h-[52px] w-[52px] shrink-0">
          {hit.icon_url ? (
            <img
              src={hit.icon_url}
              alt=""
              width={52}
              height={52}
              loading="lazy"
              decoding="async"
              className="h-[52px] w-[52px] rounded-xl object-cover" />
          ) : (
            <div className="flex h-[52px] w-[52px] items-center justify-center rounded-xl bg-white/5">
              <Puzzle className="h-6 w-6 text-muted" aria-hidden />
            </div>
          )}
          {installed && (
            <span
              title="Installed on this instance"
              className="absolute -right-1 -bottom-1 flex h-5 w-5 items-center justify-center rounded-full bg-success text-white"
            >
              <Check className="h-3 w-3" aria-hidden />
            </span>
          )}
        </div>
        <div className="min-w-0">
          <h3 className="truncate font-semibold">{hit.name}</h3>
          <p className="truncate text-xs text-muted">{`by ${hit.author}`}</p>
        </div>
      </div>
      <p className="pointer-events-none line-clamp-2 text-sm text-muted">{hit.summary}</p>
      <div className="pointer-events-none mt-auto flex items-center gap-2">
        {typeBadge && <Badge className="bg-accent/15 text-accent">{typeBadge}</Badge>}
        {loader && <Badge className="bg-white/10">{loader}</Badge>}
        <Downloads count={hit.downloads} />
      </div>
      <div className="relative z-10 -mt-11 flex justify-end">
        {installed ? (
          <Button size="sm" variant="ghost" disabled>
            <Check className="h-4 w-4" aria-hidden /> Installed
          </Button>
        ) : (
          <Button size="sm" onClick={() => onInstall(hit)}>
            {hit.project_type === "modpack" ? "Create instance" : "Install"}
          </Button>
        )}
      </div>
    </article>
  );
});

// One animation-frame loop drives every running figure; a step answers false once it is done.
const steps = new Set<(now: number) => boolean>();
let ticking = 0;
function tick(now: number) {
  for (const step of steps) if (!step(now)) steps.delete(step);
  ticking = steps.size > 0 ? requestAnimationFrame(tick) : 0;
}
function animate(step: (now: number) => boolean): () => void {
  steps.add(step);
  if (!ticking) ticking = requestAnimationFrame(tick);
  return () => steps.delete(step);
}

// The figure counts up from 0 over 500 ms. Each frame writes the text straight into a box of fixed size, so a
// page of cards counting up re-renders nothing and lays out nothing beyond these boxes.
const Downloads = memo(function Downloads({ count }: { count: number }) {
  const box = useRef<HTMLSpanElement>(null);
  const shown = useRef(0);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    // One text node, changed in place and only when the written figure changes.
    const text = (el.firstChild as Text | null) ?? el.appendChild(document.createTextNode(""));
    const write = (value: number) => {
      shown.current = value;
      const next = formatDownloads(value);
      if (text.data !== next) text.data = next;
    };
    const from = shown.current;
    write(from);
    if (from === count) return;
    const start = performance.now();
    return animate((now) => {
      const progress = (now - start) / COUNT_UP_MS;
      write(countUpValue(from, count, progress));
      return progress < 1;
    });
  }, [count]);
  // The inner box, sized and contained, is where layout of a changed figure starts and ends.
  return (
    <span className="h-4 w-14 shrink-0">
      <span ref={box} className="relative block h-4 w-14 text-xs leading-4 text-muted [contain:strict]" />
    </span>
  );
});

export type { Hit as ProjectHit };
