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

export type LoaderKind = "vanilla" | "fabric" | "forge" | "neoforge" | "quilt";

export interface MinecraftInstance {
  id: string;
  name: string;
  minecraft_version: string;
  loader: LoaderKind;
  loader_version: string | null;
  game_dir: string;
  java_path: string | null;
  java_args: string | null;
  memory_mb: number | null;
  window_width: number | null;
  window_height: number | null;
  icon: string | null;
  created_at: number;
  last_played: number | null;
  total_playtime_secs: number;
  imported: boolean;
  modpack_source: string | null;
  modpack_project_id: string | null;
  modpack_version_id: string | null;
  auto_update_content: boolean;
  group: string | null;
  notes: string | null;
  pre_launch_command: string | null;
  post_exit_command: string | null;
  favorite: boolean;
}

export type Instance = MinecraftInstance;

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

export type SkinVariant = "slim" | "classic";

// A saved skin's upload to MineSkin.
export interface MineSkinRef {
  uuid: string;
  url: string;
  variant: string;
  uploaded_at: number;
}

// One record of a profile's saved-skin library; the adding commands answer it.
export interface SavedSkin {
  id: string;
  name: string | null;
  variant: string;
  added_at: number;
  favorite: boolean;
  mineskin: MineSkinRef | null;
}

// A listed saved skin with its image as a data URL.
export interface SavedSkinView extends SavedSkin {
  data_url: string;
}

export interface SkinLibrary {
  skins: SavedSkinView[];
  active_id: string | null;
}

// The skin a profile wears now; url null when it has no custom skin.
export interface CurrentSkin {
  url: string | null;
  variant: SkinVariant;
}

export interface AccountSkin {
  id: string;
  url: string;
  variant: SkinVariant;
  active: boolean;
}

export interface CapeInfo {
  id: string;
  alias: string;
  url: string;
  active: boolean;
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

export interface ServerListEntry {
  index: number;
  name: string;
  address: string;
  icon_base64: string | null;
}

export interface PingResult {
  online: boolean;
  players_online: number | null;
  players_max: number | null;
  version_name: string | null;
  motd: string | null;
  latency_ms: number | null;
  favicon: string | null;
  error: string | null;
}

export interface WorldInfo {
  folder_name: string;
  display_name: string;
  last_played: number | null;
  size_bytes: number;
  icon_data_uri: string | null;
}

export interface ScreenshotInfo {
  filename: string;
  path: string;
  taken_at: number;
  size_bytes: number;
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

// An install on close that failed in an earlier run.
export interface FailedInstall {
  version: string;
  message: string;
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

// One content item put into an instance (tolvar_mods.json), keys in file order.
export interface InstalledMod {
  id: string;
  project_id: string;
  version_id: string;
  source: ContentSource;
  project_type: ProjectType;
  name: string;
  version_number: string;
  loader: string;
  minecraft_version: string;
  author: string;
  description: string;
  icon_url: string | null;
  file_name: string;
  enabled: boolean;
  installed_at: number;
  dependencies: ModDependency[];
  sha1: string | null;
  world: string | null;
  from_modpack: boolean;
}

export interface ModProfile {
  id: string;
  name: string;
  mod_ids: string[];
}

export interface IdentifiedFile {
  file_name: string;
  name: string;
}

export interface UntrackedScanResult {
  identified: IdentifiedFile[];
  unidentified: string[];
}

export interface ResolvedDependency {
  dependency: ModDependency;
  project: ModProject | null;
  compatible_version: ModVersion | null;
}

// Settings, machine facts and storage as the settings pages read them.
export type UpdateMode = "automatic" | "ask" | "notify" | "off";
export type UpdateChannel = "stable" | "beta";

export interface UpdatePreferences {
  mode: UpdateMode;
  channel: UpdateChannel;
  skipped_version: string | null;
  check_interval_minutes: number;
  install_on_close: boolean;
  show_whats_new: boolean;
}

export interface LauncherSettings {
  offline_mode: "automatic" | "alwaysoffline";
  curseforge_api_key: string | null;
  microsoft_client_id: string | null;
  default_java_path: string | null;
  auto_install_required_dependencies: boolean;
  selected_instance_id: string | null;
  discord_rpc_enabled: boolean;
  discord_client_id: string | null;
  discord_join_mode: "ask" | "button";
  background_disabled: boolean;
  background_overlay_opacity: number;
  full_assets_before_launch: boolean;
  updates: UpdatePreferences;
  gpu_preference: "auto" | "high_performance" | "power_saving";
}

export interface JavaInstallation {
  version: string;
  path: string;
  [key: string]: unknown;
}

// The answer of ensure_default_java: the default runtime, and whether it was downloaded for this call.
export interface DefaultJava extends JavaInstallation {
  downloaded: boolean;
}

export interface GpuEntry {
  name: string;
  vendor: string | null;
  dedicated_memory_mb: number | null;
  role: string;
}

export interface GpuReport {
  gpus: GpuEntry[];
  can_choose: boolean;
  note: string | null;
}

export interface StorageCategory {
  id: string;
  label: string;
  size_bytes: number;
  [key: string]: unknown;
}

export interface StorageReport {
  categories: StorageCategory[];
  total_bytes: number;
  cleanable_bytes: number;
}

export interface CleanupItem {
  id: string;
  category: string;
  label: string;
  size_bytes: number;
  default_selected: boolean;
  [key: string]: unknown;
}

// Launch: the pre-launch health check, the instance checks, the captured log and the process figures.
export type HealthStatus = "ok" | "warning" | "error" | "skipped";

export interface FixSuggestion {
  label: string;
  action: FixAction;
}

export interface HealthCheckItem {
  id: string;
  label: string;
  status: HealthStatus;
  detail: string;
  fixable: boolean;
  fix: FixSuggestion | null;
}

export interface HealthReport {
  score: number;
  items: HealthCheckItem[];
}

export interface ValidationIssue {
  code: string;
  message: string;
  severity: "error" | "warning";
}

export interface ValidationReport {
  ready: boolean;
  issues: ValidationIssue[];
}

export interface LogLine {
  line: string;
  stream: "stdout" | "stderr";
}

export interface ProcessStats {
  memory_mb: number;
  cpu_percent: number;
}

export interface ModUpdatesApplied {
  updated: unknown[];
  [key: string]: unknown;
}

// Discord: a join arriving from a link or an invite, and a friend's request to join.
export interface PendingJoin {
  server: string;
  minecraft_version: string;
  loader: string;
  via_link: boolean;
}

export interface JoinRequest {
  user_id: string;
  username: string;
  avatar: string | null;
}

// One change of a set_mods_enabled call and its outcome: `error` is the native error record, null on success;
// `changed` is false for an item that already was in the asked state.
export interface ContentToggle {
  mod_id: string;
  enabled: boolean;
}
export interface ContentToggleOutcome {
  mod_id: string;
  error: { message: string; technical: string; retryable: boolean } | null;
  changed: boolean;
}

// One installed item's update check; `latest` is null when it is current or could not be checked.
export interface UpdateCheckEntry {
  installed: InstalledMod;
  latest: ModVersion | null;
  checked: boolean;
  error: string | null;
}

export interface CollectionPreviewItem {
  project_id: string;
  name: string;
  icon_url: string | null;
}

export interface CollectionPreview {
  id: string;
  name: string;
  description: string;
  items: CollectionPreviewItem[];
}

export interface SkippedProject {
  project_id: string;
  name: string;
  reason: string;
}

export interface CollectionImportResult {
  collection_name: string;
  installed: InstalledMod[];
  skipped: SkippedProject[];
}

// Instances: version lists, evolution, performance boost and import.
export interface VersionManifestEntry {
  id: string;
  type: string;
  url: string;
  time: string;
  releaseTime: string;
  sha1: string;
}

export interface ContentMigration {
  installed_id: string;
  project_id: string | null;
  source: string | null;
  project_type: string;
  name: string;
  current_version_number: string | null;
  current_version_id: string | null;
  status: "compatible" | "updateavailable" | "downgradeavailable" | "incompatible" | "unknown";
  resolved_version_id: string | null;
  resolved_version_number: string | null;
  reason: string | null;
}

export interface WorldWarning {
  folder_name: string;
  display_name: string;
  last_version: string;
  target_is_older: boolean;
}

// Sent back to the execute command exactly as scanned.
export interface MigrationPlan {
  source_version: string;
  target_version: string;
  source_loader: string;
  target_loader: string;
  target_loader_version: string | null;
  mods: ContentMigration[];
  resourcepacks: ContentMigration[];
  shaders: ContentMigration[];
  world_warnings: WorldWarning[];
  [key: string]: unknown;
}

export interface MigrationReport {
  mods_unchanged: number;
  mods_updated: number;
  mods_disabled: number;
  mods_unknown: number;
  resourcepacks_compatible: number;
  resourcepacks_unknown: number;
  shaders_compatible: number;
  shaders_unknown: number;
  worlds_preserved: number;
  snapshot_id: string;
}

export interface SnapshotRecord {
  id: string;
  created_at: number;
  reason: string;
  minecraft_version: string;
  loader: string;
  loader_version: string | null;
  zip_path: string;
  size_bytes: number;
}

export interface MigrationHistoryEntry {
  id: string;
  timestamp: number;
  source_version: string;
  target_version: string;
  source_loader: string;
  target_loader: string;
  snapshot_id: string;
  report: MigrationReport;
}

export interface InProgressMarker {
  source_version: string;
  target_version: string;
  snapshot_id: string;
  started_at: number;
}

export interface PerformanceItem {
  status: "available" | "installed" | "unavailable" | "blocked";
  slug: string;
  project_id?: string | null;
  name: string;
  icon_url?: string | null;
  note?: string | null;
  why?: string | null;
  /** The note tells of a failed Modrinth lookup, not of what fits the instance. */
  lookup_failed?: boolean;
}

export interface BoostResult {
  installed: string[];
  failed: { name: string; reason: string }[];
}

// Sent back to the import command unchanged.
export interface DiscoveredInstance {
  source: string;
  name: string;
  minecraft_version: string;
  loader: string;
  loader_version: string | null;
  game_dir: string;
  root_path: string;
  [key: string]: unknown;
}
