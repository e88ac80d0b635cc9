import type { Metadata, Viewport } from "next";
import type { ReactNode } from "react";
import { AppProviders } from "@/components/shell/app-providers";
import { AppShell } from "@/components/shell/app-shell";
import { STARTUP_SCRIPTS } from "@/lib/startup-scripts";
import { themeStylesheet } from "@/lib/theme";
import BridgeInit from "./bridge-init";
import "./fonts";
import "./globals.css";

export const metadata: Metadata = {
  title: "Tolvar Launcher",
  description: "A premium Minecraft launcher",
  icons: {
    icon: [
      { url: "/favicon.ico", sizes: "256x256", type: "image/x-icon" },
      { url: "/icon.png", sizes: "256x256", type: "image/png" },
    ],
  },
};

export const viewport: Viewport = {
  width: "device-width",
  initialScale: 1,
  colorScheme: "dark",
};

export default function RootLayout({ children }: { children: ReactNode }) {
  return (
    // The start-up scripts set appearance attributes on <html> before hydration.
    <html lang="en" suppressHydrationWarning>
      <head>
        <style id="theme-tokens" dangerouslySetInnerHTML={{ __html: themeStylesheet() }} />
      </head>
      <body>
        {STARTUP_SCRIPTS.map((code, i) => (
          <script key={i} dangerouslySetInnerHTML={{ __html: code }} />
        ))}
        <BridgeInit />
        <AppProviders>
          <AppShell>{children}</AppShell>
        </AppProviders>
      </body>
    </html>
  );
}
