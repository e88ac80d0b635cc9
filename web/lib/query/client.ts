// The one query client of a page document. Network mode "always": the native side answers offline failures
// itself, so a query or mutation must never sit waiting for the web view to report a connection.
import { QueryClient } from "@tanstack/react-query";

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { retry: 1, refetchOnWindowFocus: false, networkMode: "always" },
      mutations: { networkMode: "always" },
    },
  });
}

let pageClient: QueryClient | undefined;

// The page document's client, made by its first caller: the start-up requests, which run before the first
// render, or the provider. Prerendering makes a new one each time.
export function pageQueryClient(): QueryClient {
  if (typeof window === "undefined") return createQueryClient();
  pageClient ??= createQueryClient();
  return pageClient;
}
