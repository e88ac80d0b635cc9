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

export type ContentSource = "modrinth" | "curseforge";
export type ProjectType = "mod" | "resourcepack" | "shader" | "modpack" | "datapack";
export type DependencyType = "required" | "optional" | "incompatible" | "embedded";

export interface ModDependency {
  project_id: string | null;
  version_id: string | null;
  dependency_type: DependencyType;
  project_name: string | null;
  file_name: string | null;
}

export interface ModProject {
  source: ContentSource;
  project_type: ProjectType;
  id: string;
  slug: string;
  name: string;
  summary: string;
  description: string | null;
  author: string;
  icon_url: string | null;
  downloads: number;
  followers: number;
  categories: string[];
  loaders: string[];
  game_versions: string[];
  license: string | null;
  gallery: string[];
  source_url: string | null;
  date_created: string | null;
  date_updated: string | null;
}

export interface ModFile {
  filename: string;
  url: string;
  primary: boolean;
  size: number;
  sha1: string | null;
  sha512: string | null;
}

export interface ModVersion {
  source: ContentSource;
  project_type: ProjectType;
  id: string;
  project_id: string;
  name: string;
  version_number: string;
  changelog: string | null;
  loaders: string[];
  game_versions: string[];
  dependencies: ModDependency[];
  files: ModFile[];
  date_published: string | null;
  downloads: number;
  version_type: string;
}

export interface ResolvedDependency {
  dependency: ModDependency;
  project: ModProject | null;
  compatible_version: ModVersion | null;
}
