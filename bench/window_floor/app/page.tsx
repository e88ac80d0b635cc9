"use client";
import { useEffect, useState } from "react";

// One button, shown once the page has hydrated, as the launcher's first screen is.
export default function Page() {
  const [hydrated, setHydrated] = useState(false);
  const [count, setCount] = useState(0);
  useEffect(() => setHydrated(true), []);
  if (!hydrated) return null;
  return (
    <main style={{ display: "flex", height: "100vh", alignItems: "center", justifyContent: "center" }}>
      <button
        type="button"
        onClick={() => setCount(count + 1)}
        style={{ width: 240, height: 48, border: 0, borderRadius: 8, background: "#ef3b4d", color: "#fff" }}
      >
        Sign in {count || ""}
      </button>
    </main>
  );
}
