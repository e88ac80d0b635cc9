import type { ReactNode } from "react";

// The framework floor of the window benchmark: the web stack's own start with nothing of the launcher in it.
export default function RootLayout({ children }: { children: ReactNode }) {
  return (
    <html lang="en">
      <body style={{ margin: 0, background: "#070708", color: "#fff", font: "16px sans-serif" }}>{children}</body>
    </html>
  );
}
