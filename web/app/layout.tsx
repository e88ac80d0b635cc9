import type { Metadata, Viewport } from "next";
import type { ReactNode } from "react";
import { STARTUP_SCRIPTS } from "@/lib/startup-scripts";
import BridgeInit from "./bridge-init";
import "./globals.css";

export const metadata: Metadata = {
  title: "Tolvar Launcher",
  description: "A premium Minecraft launcher",
};

export const viewport: Viewport = {
  width: "device-width",
  initialScale: 1,
};

export default function RootLayout({ children }: { children: ReactNode }) {
  return (
    // The start-up scripts set appearance attributes on <html> before hydration.
    <html lang="en" suppressHydrationWarning>
      <body>
        {STARTUP_SCRIPTS.map((code, i) => (
          <script key={i} dangerouslySetInnerHTML={{ __html: code }} />
        ))}
        <BridgeInit />
        <main className="min-h-screen">{children}</main>
      </body>
    </html>
  );
}
