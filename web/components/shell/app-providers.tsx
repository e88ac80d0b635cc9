"use client";
// One query client for the life of the page document, given to the whole tree.
import { useState, type ReactNode } from "react";
import { QueryClientProvider } from "@tanstack/react-query";
import { pageQueryClient } from "@/lib/query/client";

export function AppProviders({ children }: { children: ReactNode }) {
  const [client] = useState(pageQueryClient);
  return <QueryClientProvider client={client}>{children}</QueryClientProvider>;
}
