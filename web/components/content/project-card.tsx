"use client";
// One search hit: a link to its project page with the install action beside it.
import Link from "next/link";
import { memo } from "react";
import { Check, Puzzle } from "lucide-react";
import type { ModProject } from "@/lib/api";
import { formatDownloads } from "@/lib/format";
import { useCountUp } from "@/lib/use-count-up";
import { Badge, Button } from "@/components/ui/controls";
import { CARD_TYPE_BADGES, projectHref } from "./rules";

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
  const downloads = useCountUp(hit.downloads, 500, true);
  const typeBadge = CARD_TYPE_BADGES[hit.project_type];
  const loader = hit.project_type !== "resourcepack" && hit.project_type !== "datapack" ? hit.loaders[0] : undefined;
  return (
    <article className="glass-card relative flex flex-col gap-3 rounded-2xl p-4" data-testid="project-card">
      <Link href={projectHref(hit)} aria-label={hit.name} className="absolute inset-0 rounded-2xl" />
      <div className="pointer-events-none flex items-center gap-3">
        <div className="relative h-[52px] w-[52px] shrink-0">
          {hit.icon_url ? (
            <img src={hit.icon_url} alt="" width={52} height={52} className="h-[52px] w-[52px] rounded-xl object-cover" />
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
          <p className="truncate text-xs text-muted">by {hit.author}</p>
        </div>
      </div>
      <p className="pointer-events-none line-clamp-2 text-sm text-muted">{hit.summary}</p>
      <div className="pointer-events-none mt-auto flex items-center gap-2">
        {typeBadge && <Badge className="bg-accent/15 text-accent">{typeBadge}</Badge>}
        {loader && <Badge className="bg-white/10">{loader}</Badge>}
        <span className="text-xs text-muted">{formatDownloads(downloads)}</span>
        <span className="flex-1" />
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

export type { Hit as ProjectHit };
