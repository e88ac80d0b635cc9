"use client";
// The left navigation: logo home link and the six section links.
import Link from "next/link";
import { useEffect } from "react";
import { usePathname, useRouter } from "next/navigation";
import { useQueryClient } from "@tanstack/react-query";
import { Download, Gamepad2, Layers, Package, Settings, Shirt } from "lucide-react";
import { startFirstSearch } from "@/components/content/first-search";
import { cn } from "@/lib/cn";
import { whenIdle } from "@/lib/idle";
import { isLinkActive } from "@/lib/shell-rules";
import { Tooltip } from "./tooltip";

export const SIDEBAR_LINKS = [
  { path: "/", label: "Play", icon: Gamepad2 },
  { path: "/mods", label: "Explore mods", icon: Package },
  { path: "/instances", label: "Instances", icon: Layers },
  { path: "/downloads", label: "Downloads", icon: Download },
  { path: "/skin", label: "Skin", icon: Shirt },
  { path: "/settings", label: "Settings", icon: Settings },
] as const;

// A link's route as the static export names it (trailing slash).
const routeOf = (path: string) => (path.endsWith("/") ? path : `${path}/`);

export function Sidebar() {
  const pathname = usePathname() ?? "/";
  const router = useRouter();
  const qc = useQueryClient();
  // The instances page, the one most often opened next, is fetched with its code as the shell starts rather than
  // once the browser is next idle; the content browser, whose first list should come at once, when it is idle.
  useEffect(() => router.prefetch("/instances/"), [router]);
  useEffect(() => whenIdle(() => router.prefetch("/mods/"), 2000, 500), [router]);
  return (
    <aside className="relative z-20 flex w-[72px] shrink-0 flex-col items-center gap-6 border-r border-border bg-background/70 py-4">
      <Tooltip label="Tolvar Launcher">
        <Link prefetch={false} href="/" className="flex flex-col items-center gap-1">
          <img src="/logo.png" alt="Tolvar" className="h-9 w-9" />
          <span className="text-[10px] font-bold tracking-widest text-muted">TOL</span>
        </Link>
      </Tooltip>
      <nav aria-label="Main navigation" className="flex flex-col items-center gap-2">
        {SIDEBAR_LINKS.map(({ path, label, icon: Icon }) => {
          const active = isLinkActive(path, pathname);
          return (
            <Tooltip key={path} label={label}>
              <Link
                prefetch={false}
                href={path}
                // The route's code and payload are fetched once the pointer or the focus comes to its link.
                onPointerEnter={() => router.prefetch(routeOf(path))}
                onFocus={() => router.prefetch(routeOf(path))}
                onClick={path === "/mods" ? () => startFirstSearch(qc) : undefined}
                aria-label={label}
                aria-current={active ? "page" : undefined}
                className={cn(
                  "relative flex h-11 w-11 items-center justify-center rounded-xl text-muted transition-colors hover:bg-white/5 hover:text-foreground",
                  active && "bg-white/5 text-accent hover:text-accent",
                )}
              >
                {active && <span className="absolute -left-[14px] h-6 w-1 rounded-r bg-accent" />}
                <Icon size={20} />
              </Link>
            </Tooltip>
          );
        })}
      </nav>
    </aside>
  );
}
