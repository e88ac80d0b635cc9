"use client";
// The page shown in the Discord presence, reported on every change of route or content type; a failed report
// changes nothing.
import { useEffect } from "react";
import { api } from "@/lib/api";
import { presencePageText } from "@/lib/shell-rules";

export function usePresenceReporting(pathname: string, projectType: string): void {
  useEffect(() => {
    api.discord.setPage(presencePageText(pathname, projectType)).catch(() => undefined);
  }, [pathname, projectType]);
}
