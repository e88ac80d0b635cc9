"use client";
// The signed-out body: the presentation panel and the sign-in column.
import { Boxes, Layers, WifiOff } from "lucide-react";
import { GlassPanel } from "@/components/ui/controls";
import { usePageSettled } from "@/lib/idle";
import { useMotionAllowed } from "@/lib/motion";
import { useAccounts } from "@/lib/query/accounts";
import { useAppVersion } from "@/lib/use-app-facts";
import { SignInForm } from "./sign-in-form";

const FEATURES = [
  {
    icon: Boxes,
    title: "Full mod manager",
    text: "Search, install and update Modrinth & CurseForge content without leaving the launcher.",
  },
  {
    icon: Layers,
    title: "Any loader, any version",
    text: "Fabric, Forge, NeoForge and Quilt install and launch automatically — no manual setup.",
  },
  {
    icon: WifiOff,
    title: "Built for offline play",
    text: "Instances, mods and worlds all work without a connection once they're installed.",
  },
];

export function SignInScreen() {
  const version = useAppVersion();
  // The video is decoded only while it may play, and starts once the screen has been painted and the page is
  // idle; otherwise the panel stands still without it.
  const motion = useMotionAllowed();
  const settled = usePageSettled();
  // "Welcome back" only for someone who has signed in here before (an account is still stored).
  const returning = (useAccounts().data?.length ?? 0) > 0;
  return (
    <div className="flex min-h-0 flex-1" data-testid="sign-in-screen">
      <section className="relative hidden flex-1 flex-col justify-between overflow-hidden border-r border-border p-10 md:flex">
        <div aria-hidden className="pointer-events-none absolute inset-0">
          <div className="signin-grid absolute inset-0" />
          {motion && settled && (
            <video
              src="/login-bg.webm"
              autoPlay
              muted
              loop
              playsInline
              className="absolute inset-0 h-full w-full object-cover opacity-[0.16]"
            />
          )}
          <div className="absolute inset-0 bg-black/60" />
          <div className="drift-a accent-glow absolute -left-32 top-10 h-[480px] w-[480px] rounded-full" />
          <div className="drift-b accent-glow absolute -bottom-40 right-0 h-[420px] w-[420px] rounded-full [--glow:0.7]" />
          <div className="noise absolute inset-0" />
        </div>
        <div className="relative flex items-center gap-3">
          <img src="/logo.png" alt="" className="h-9 w-9" />
          <span className="text-sm font-bold tracking-[0.3em]">TOLVAR</span>
        </div>
        <div className="relative max-w-xl">
          <h1 className="text-5xl font-bold leading-tight">
            Your Minecraft,
            <br />
            <span className="accent-text">supercharged.</span>
          </h1>
          <p className="mt-5 text-base leading-relaxed text-muted">
            Manage mods, modpacks, shaders, resource packs, versions, and instances from one powerful, intelligent
            experience — built to keep your game ready, online or offline.
          </p>
          <ul className="mt-8 flex flex-col gap-5">
            {FEATURES.map(({ icon: Icon, title, text }) => (
              <li key={title} className="flex items-start gap-4">
                <span className="glass-panel flex h-10 w-10 shrink-0 items-center justify-center rounded-xl text-accent">
                  <Icon size={18} />
                </span>
                <span>
                  <span className="block text-sm font-semibold">{title}</span>
                  <span className="block text-sm text-muted">{text}</span>
                </span>
              </li>
            ))}
          </ul>
        </div>
        <p className="relative text-xs text-muted">
          Tolvar Launcher
          {version && ` · v${version}`}
        </p>
      </section>
      <section className="flex w-full flex-col justify-between p-8 md:w-[480px] md:justify-center">
        <div className="flex flex-col items-center gap-2 md:hidden">
          <img src="/logo.png" alt="" className="h-12 w-12" />
          <span className="text-sm font-bold tracking-[0.3em]">TOLVAR</span>
          <span className="text-xs text-muted">A premium Minecraft launcher.</span>
        </div>
        <GlassPanel className="p-8">
          <h2 className="text-2xl font-bold">{returning ? "Welcome back" : "Welcome to Tolvar Launcher"}</h2>
          <p className="mb-6 mt-1 text-sm text-muted">Sign in to launch, manage instances and play.</p>
          <SignInForm />
        </GlassPanel>
        <p className="text-center text-xs text-muted md:hidden">Tolvar Launcher</p>
      </section>
    </div>
  );
}
