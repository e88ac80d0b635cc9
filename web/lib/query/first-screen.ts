// What the first screen waits on, asked for as soon as the page's scripts run instead of after the first render:
// the session (sign-in screen or signed-in layout) and the instance list the home page and the shell show.
import type { QueryClient } from "@tanstack/react-query";
import { sessionQuery } from "./accounts";
import { instancesQuery } from "./instances";

export function prefetchFirstScreen(qc: QueryClient): void {
  void qc.prefetchQuery(sessionQuery);
  void qc.prefetchQuery(instancesQuery);
}
