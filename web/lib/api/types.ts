// The shapes of the native answers the pages read. Records the pages only pass along keep an index signature
// for the fields they don't name.

export interface MinecraftProfile {
  id: string;
  name: string;
}

export interface AuthSession {
  session_type: "microsoft" | "offline";
  profile: MinecraftProfile;
}

export type Instance = Record<string, unknown> & { id: string; name: string; memory_mb: number | null };

export type Settings = Record<string, unknown> & {
  background_disabled?: boolean;
  background_overlay_opacity?: number;
};

export interface NetworkStatus {
  state: "online" | "offline" | "connecting" | "limited";
  modrinth_reachable: boolean;
  always_offline: boolean;
}

export interface SystemMemory {
  total_mb: number;
  [key: string]: unknown;
}

export type DownloadStatus = "queued" | "downloading" | "paused" | "verifying" | "completed" | "failed" | "cancelled";

export interface DownloadTask {
  id: string;
  name: string;
  instance_id: string | null;
  url: string;
  downloaded_bytes: number;
  total_bytes: number;
  speed_bps: number;
  status: DownloadStatus;
  error: string | null;
}

export interface RunningGame {
  instance_id: string;
  started_at: number;
  pid: number | null;
}

export interface SearchPage<Hit = Record<string, unknown>> {
  hits: Hit[];
  offset: number;
  limit: number;
  total_hits: number;
}

export interface SavedSkin {
  id: string;
  data_url: string;
  [key: string]: unknown;
}

export interface SkinLibrary {
  skins: SavedSkin[];
  active_id: string | null;
  [key: string]: unknown;
}

export interface FixAction {
  type: string;
  url?: string;
  [key: string]: unknown;
}

export interface CrashAnalysis {
  crashed: boolean;
  exit_code: number | null;
  issues: { title: string; detail: string; fixes: { label: string; action: FixAction }[] }[];
  summary: string;
  crash_report_path: string | null;
  has_log: boolean;
}

export interface SharedLog {
  log_url: string | null;
  crash_report_url: string | null;
}

export interface UpdateStatus {
  version: string;
  current_version: string;
  notes: string | null;
  pub_date: string | null;
  channel: "stable" | "beta";
  rollback: boolean;
  downloaded: boolean;
}

// Payload of "updater://progress"; total is null without a Content-Length.
export interface UpdateProgress {
  version: string;
  downloaded: number;
  total: number | null;
}

export interface ReleaseNote {
  version: string;
  notes: string;
  pub_date: string | null;
}

export interface RollbackTarget extends ReleaseNote {
  installable: boolean;
}
