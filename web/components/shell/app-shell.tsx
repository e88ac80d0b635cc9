"use client";
// The frame of every page: title bar, then the sign-in screen or the signed-in layout with the page inside.
import { useState, type ReactNode } from "react";
import { usePathname } from "next/navigation";
import { SignInScreen } from "@/components/account/sign-in-screen";
import { DiscordJoinDialogs } from "@/components/launch/discord-join-dialogs";
import { ThemeEffects } from "@/components/effects/theme-effects";
import { UpdateBanner } from "@/components/update/update-banner";
import { useAutoInstall, useUpdateScheduler } from "@/components/update/update-hooks";
import { WhatsNewOnUpdate } from "@/components/update/whats-new-on-update";
import { getHost } from "@/lib/bridge/host";
import { cn } from "@/lib/cn";
import { useHydrated } from "@/lib/hydrated";
import { useMotionAllowed } from "@/lib/motion";
import { useSession } from "@/lib/query/accounts";
import { usePresenceReporting } from "@/lib/query/discord";
import { useInstancesRefreshOnExit } from "@/lib/query/instances";
import { useAppStore } from "@/lib/stores/app-store";
import { useHostSubscription } from "@/lib/use-native-event";
import { Background } from "./background";
import { CrashHelperTrigger } from "./crash-trigger";
import { OfflineBanner, ToastViewport } from "./banners";
import { Header } from "./header";
import { Sidebar } from "./sidebar";
import { TitleBar, type ExitState } from "./title-bar";

function useExitState(): [ExitState, (s: ExitState) => void] {
  const [exit, setExit] = useState<ExitState>("none");
  useHostSubscription<boolean>(
    (handler) => getHost().window.onFocusChanged(handler),
    (focused) => {
      if (focused) setExit("none");
    },
  );
  return [exit, setExit];
}

export function AppShell({ children }: { children: ReactNode }) {
  // Keeps the page-wide pause of animations up to date.
  useMotionAllowed();
  const session = useSession();
  // The exported HTML holds neither screen: hydration renders that, whatever the early session request answered.
  const hydrated = useHydrated();
  const signedIn = hydrated ? session.data : undefined;
  const [exit, setExit] = useExitState();
  const pathname = usePathname() ?? "/";
  usePresenceReporting(pathname, useAppStore((s) => s.modFilters.projectType));
  useUpdateScheduler();
  useAutoInstall();
  // Every page that shows an instance's play time or last-played time reads the list this refreshes.
  useInstancesRefreshOnExit();

  let body: ReactNode;
  if (signedIn === undefined) {
    body = <div className="flex-1 bg-background" />;
  } else if (signedIn === null) {
    body = (
      <>
        <UpdateBanner />
        <SignInScreen />
      </>
    );
  } else {
    body = (
      <div className="flex min-h-0 flex-1">
        <Sidebar />
        <div className="relative flex min-w-0 flex-1 flex-col">
          <Background />
          <Header />
          <UpdateBanner />
          <OfflineBanner />
          <main key={pathname} className="page-enter relative z-10 min-h-0 flex-1 overflow-y-auto will-change-scroll">
            {children}
          </main>
        </div>
        <CrashHelperTrigger />
        <DiscordJoinDialogs />
      </div>
    );
  }

  return (
    <div className={cn("app-frame flex h-screen flex-col overflow-hidden bg-background", exit !== "none" && "app-exit")}>
      <TitleBar onExit={setExit} />
      <ThemeEffects layer="overlay" />
      {body}
      <WhatsNewOnUpdate />
      <ToastViewport />
    </div>
  );
}
