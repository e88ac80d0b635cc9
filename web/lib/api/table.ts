// The one table of native calls: for each group and method, the command it calls, the argument keys it sends
// in the order the method takes its parameters, and the type of its answer. `api` is generated from it.
import type {
  AccountSkin,
  AuthSession,
  BoostResult,
  DiscoveredInstance,
  InProgressMarker,
  MigrationHistoryEntry,
  MigrationPlan,
  MigrationReport,
  PerformanceItem,
  SnapshotRecord,
  VersionManifestEntry,
  CapeInfo,
  CleanupItem,
  CollectionImportResult,
  CollectionPreview,
  ContentToggleOutcome,
  CrashAnalysis,
  CurrentSkin,
  DefaultJava,
  DownloadTask,
  GpuReport,
  Instance,
  InstalledMod,
  MineSkinRef,
  ModProfile,
  NetworkStatus,
  PingResult,
  ReleaseNote,
  RollbackTarget,
  ModProject,
  ModVersion,
  ResolvedDependency,
  RunningGame,
  ScreenshotInfo,
  SearchPage,
  ServerListEntry,
  SavedSkin,
  Settings,
  SharedLog,
  SkinLibrary,
  StorageReport,
  SystemMemory,
  WorldInfo,
  UntrackedScanResult,
  UpdateCheckEntry,
  UpdateStatus,
  FailedInstall,
  HealthReport,
  LogLine,
  PendingJoin,
  ProcessStats,
  ValidationReport,
} from "./types";

export type ParamEntry =
  | string
  | { readonly key: string; readonly absent: "null" }
  | { readonly key: string; readonly absent: "false" }
  | { readonly key: string; readonly bytes: true };

export type MethodEntry = readonly [command: string, ...params: ParamEntry[]];

declare const ANSWER: unique symbol;
// A command name tagged with the type of its answer. The tag is a type only: at run time it is the plain name.
type Tagged<C extends string, R> = C & { readonly [ANSWER]: R };
// The answer of a entry, carried by its command name; unknown for an untagged one.
export type AnswerOf<S> = S extends readonly [infer C, ...unknown[]]
  ? C extends { readonly [ANSWER]: infer R }
    ? R
    : unknown
  : never;

// The entry of a method answering R: returns<R>()(command, ...params).
const returns =
  <R>() =>
  <const C extends string, const P extends readonly ParamEntry[]>(command: C, ...params: P) =>
    [command, ...params] as unknown as readonly [Tagged<C, R>, ...P];

// An optional value: sent as null when the caller gives none.
const orNull = <K extends string>(key: K) => ({ key, absent: "null" }) as const;
// An optional flag: sent as false when the caller gives none.
const orFalse = <K extends string>(key: K) => ({ key, absent: "false" }) as const;
// File contents: sent as a JSON array of numbers 0 to 255.
const bytes = <K extends string>(key: K) => ({ key, bytes: true }) as const;

export const API_TABLE = {
  instances: {
    list: returns<Instance[]>()("list_instances"),
    get: returns<Instance>()("get_instance", "id"),
    create: returns<Instance>()("create_instance", "request"),
    update: returns<Instance>()("update_instance", "instance"),
    setIcon: returns<Instance>()("set_instance_icon", "id", "filePath"),
    setIconBytes: returns<Instance>()("set_instance_icon_bytes", "id", bytes("bytes")),
    duplicate: returns<Instance>()("duplicate_instance", "id", "newName"),
    export: returns<null>()("export_instance", "id", "destPath"),
    delete: returns<null>()("delete_instance", "id", "deleteFiles"),
    validate: returns<ValidationReport>()("validate_instance", "id"),
    listMinecraftVersions: returns<VersionManifestEntry[]>()("list_minecraft_versions"),
    listLoaderVersions: returns<string[]>()("list_loader_versions", "loader", "minecraftVersion"),
    listLoaderGameVersions: returns<string[]>()("list_loader_game_versions", "loader"),
    loaderInstallSupported: returns<boolean>()("loader_install_supported", "loader"),
  },
  mods: {
    search: returns<SearchPage<ModProject>>()("search_mods", "query"),
    getProject: returns<ModProject>()("get_mod_project", "source", "projectId"),
    getVersions: returns<ModVersion[]>()(
      "get_mod_versions",
      "source",
      "projectId",
      orNull("loader"),
      orNull("gameVersion"),
      "projectType",
    ),
    resolveDependencies: returns<ResolvedDependency[]>()(
      "resolve_mod_dependencies",
      "source",
      "versionId",
      "loader",
      "minecraftVersion",
    ),
    checkCompatibility: ["check_mod_compatibility", "instanceId", "source", "versionId"],
    install: ["install_mod", "request"],
    update: ["update_mod", "instanceId", "modId"],
    listInstalled: returns<InstalledMod[]>()("list_installed_mods", "instanceId"),
    setEnabled: returns<null>()("set_mod_enabled", "instanceId", "modId", "enabled"),
    setManyEnabled: returns<ContentToggleOutcome[]>()("set_mods_enabled", "instanceId", "changes"),
    uninstall: returns<null>()("uninstall_mod", "instanceId", "modId"),
    checkUpdates: returns<UpdateCheckEntry[]>()("check_mod_updates", "instanceId"),
    applyAllUpdates: ["apply_all_mod_updates", "instanceId"],
    isCurseForgeConfigured: returns<boolean>()("is_curseforge_configured"),
    identifyBytes: returns<InstalledMod>()("identify_mod_bytes", "instanceId", bytes("bytes")),
    identifyFile: returns<InstalledMod>()("identify_mod_file", "instanceId", "filePath"),
    scanUntracked: returns<UntrackedScanResult>()("scan_untracked_mods", "instanceId"),
  },
  collections: {
    preview: returns<CollectionPreview>()("preview_modrinth_collection", "collection"),
    import: returns<CollectionImportResult>()(
      "import_modrinth_collection",
      "instanceId",
      "collection",
      orNull("selectedProjectIds"),
    ),
  },
  modpacks: {
    install: returns<Instance>()("install_modpack", "source", "projectId", "versionId"),
    checkUpdate: ["check_modpack_update", "instanceId"],
    update: ["update_modpack", "instanceId", "versionId"],
  },
  downloads: {
    list: returns<DownloadTask[]>()("list_downloads"),
    pause: returns<null>()("pause_download", "taskId"),
    resume: returns<null>()("resume_download", "taskId"),
    cancel: returns<null>()("cancel_download", "taskId"),
  },
  network: {
    getStatus: returns<NetworkStatus>()("get_network_status"),
    forceCheck: returns<NetworkStatus>()("force_network_check"),
  },
  settings: {
    get: returns<Settings>()("get_settings"),
    setOfflineMode: returns<Settings>()("set_offline_mode", "preference"),
    setCurseForgeApiKey: returns<Settings>()("set_curseforge_api_key", "apiKey"),
    setMicrosoftClientId: returns<Settings>()("set_microsoft_client_id", "clientId"),
    setDefaultJavaPath: returns<Settings>()("set_default_java_path", "path"),
    setAutoInstallDependencies: returns<Settings>()("set_auto_install_dependencies", "enabled"),
    setUpdatePreferences: returns<Settings>()("set_update_preferences", "preferences"),
    setFullAssetsBeforeLaunch: returns<Settings>()("set_full_assets_before_launch", "enabled"),
    setDiscordRpcEnabled: returns<Settings>()("set_discord_rpc_enabled", "enabled"),
    setGpuPreference: returns<Settings>()("set_gpu_preference", "preference"),
    setDiscordJoinMode: returns<Settings>()("set_discord_join_mode", "mode"),
    setDiscordClientId: returns<Settings>()("set_discord_client_id", "clientId"),
    setBackgroundEnabled: returns<Settings>()("set_background_enabled", "enabled"),
    setBackgroundOverlayOpacity: returns<Settings>()("set_background_overlay_opacity", "opacity"),
  },
  background: {
    get: returns<string | null>()("get_background_image"),
    set: returns<null>()("set_background_image", "filePath"),
    reset: returns<null>()("reset_background_image"),
  },
  launch: {
    ensureInstalled: returns<null>()("ensure_instance_installed", "instanceId"),
    launch: returns<null>()("launch_instance", "instanceId", orNull("targetServer")),
    fixInstance: returns<ValidationReport>()("fix_instance", "instanceId"),
    detectJava: ["detect_java"],
    validateJavaPath: ["validate_java_path", "path"],
    ensureDefaultJava: returns<DefaultJava>()("ensure_default_java"),
    listRunning: returns<RunningGame[]>()("list_running_instances"),
    kill: returns<null>()("kill_instance", "instanceId"),
    getLog: returns<LogLine[]>()("get_instance_log", "instanceId"),
    getProcessStats: returns<ProcessStats | null>()("get_process_stats", "instanceId"),
    checkHealth: returns<HealthReport>()("check_instance_health", "instanceId"),
    fixHealth: returns<HealthReport>()("fix_instance_health", "instanceId"),
  },
  crash: {
    analyze: returns<CrashAnalysis>()("analyze_crash", "instanceId"),
    applyFix: returns<string>()("apply_crash_fix", "instanceId", "action"),
    shareLog: returns<SharedLog>()("share_instance_log", "instanceId"),
  },
  performance: {
    preview: returns<PerformanceItem[]>()("preview_performance_boost", "instanceId"),
    apply: returns<BoostResult>()("apply_performance_boost", "instanceId", "projectIds"),
  },
  updates: {
    check: returns<UpdateStatus | null>()("updater_check", "manual"),
    download: returns<UpdateStatus>()("updater_download"),
    install: returns<never>()("updater_install"),
    pending: returns<UpdateStatus | null>()("updater_pending"),
    takeFailedInstall: returns<FailedInstall | null>()("updater_take_failed_install"),
    discard: returns<null>()("updater_discard"),
    rollbackTargets: returns<RollbackTarget[]>()("updater_rollback_targets"),
    prepareRollback: returns<UpdateStatus>()("updater_prepare_rollback", "version"),
    releaseNotes: returns<ReleaseNote[]>()("get_release_notes"),
  },
  discord: {
    respondJoinRequest: returns<null>()("respond_discord_join_request", "accept"),
    setPage: ["set_discord_page", "page"],
    takePendingJoin: returns<PendingJoin | null>()("take_pending_join"),
  },
  auth: {
    getSession: returns<AuthSession | null>()("get_session"),
    listAccounts: returns<AuthSession[]>()("list_accounts"),
    loginOffline: returns<AuthSession>()("login_offline", "username"),
    loginMicrosoft: returns<AuthSession>()("login_microsoft"),
    switchAccount: returns<AuthSession>()("switch_account", "profileId"),
    logout: returns<null>()("logout"),
    removeAccount: returns<AuthSession[]>()("remove_account", "profileId"),
  },
  servers: {
    list: returns<ServerListEntry[]>()("list_servers", "instanceId"),
    add: returns<ServerListEntry[]>()("add_server", "instanceId", "name", "address"),
    remove: returns<ServerListEntry[]>()("remove_server", "instanceId", "index"),
    update: returns<ServerListEntry[]>()("update_server", "instanceId", "index", "name", "address"),
    ping: returns<PingResult>()("ping_server_address", "address"),
  },
  system: {
    getMemory: returns<SystemMemory>()("get_system_memory_info"),
    getGpus: returns<GpuReport>()("get_gpus"),
  },
  storage: {
    getReport: returns<StorageReport>()("get_storage_report"),
    preview: returns<CleanupItem[]>()("preview_storage_cleanup"),
    clean: returns<number>()("clean_storage_items", "itemIds"),
  },
  evolution: {
    scan: returns<MigrationPlan>()(
      "scan_instance_migration",
      "instanceId",
      "targetVersion",
      "targetLoader",
      orNull("targetLoaderVersion"),
    ),
    execute: returns<MigrationReport>()("execute_instance_migration", "instanceId", "plan"),
    createSnapshot: returns<unknown>()("create_instance_snapshot", "instanceId"),
    listSnapshots: returns<SnapshotRecord[]>()("list_instance_snapshots", "instanceId"),
    deleteSnapshot: returns<null>()("delete_instance_snapshot", "instanceId", "snapshotId"),
    rollback: returns<unknown>()("rollback_instance_snapshot", "instanceId", "snapshotId"),
    listHistory: returns<MigrationHistoryEntry[]>()("list_instance_migration_history", "instanceId"),
    checkInterrupted: returns<InProgressMarker | null>()("check_interrupted_migration", "instanceId"),
    resolveInterrupted: returns<unknown>()("resolve_interrupted_migration", "instanceId", "restore"),
  },
  worlds: {
    list: returns<WorldInfo[]>()("list_worlds", "instanceId"),
    delete: returns<null>()("delete_world", "instanceId", "folderName"),
    backup: returns<string>()("backup_world", "instanceId", "folderName"),
  },
  screenshots: {
    list: returns<ScreenshotInfo[]>()("list_screenshots", "instanceId"),
    delete: returns<null>()("delete_screenshot", "instanceId", "filename"),
  },
  modProfiles: {
    list: returns<ModProfile[]>()("list_mod_profiles", "instanceId"),
    create: returns<ModProfile>()("create_mod_profile", "instanceId", "name", "modIds"),
    update: returns<ModProfile>()("update_mod_profile", "instanceId", "profile"),
    delete: returns<null>()("delete_mod_profile", "instanceId", "profileId"),
    apply: returns<InstalledMod[]>()("apply_mod_profile", "instanceId", "profileId", "enabled"),
  },
  resourcePackOrder: {
    get: returns<string[]>()("get_resourcepack_order", "instanceId"),
    set: returns<null>()("set_resourcepack_order", "instanceId", "orderedFiles"),
  },
  skins: {
    get: returns<CurrentSkin>()("get_skin", "profileId"),
    list: returns<SkinLibrary>()("list_saved_skins", "profileId"),
    add: returns<SavedSkin>()("add_saved_skin", "profileId", "filePath", "variant", orNull("name")),
    addBytes: returns<SavedSkin>()("add_saved_skin_bytes", "profileId", bytes("bytes"), "variant", orNull("name")),
    rename: returns<null>()("rename_saved_skin", "profileId", "skinId", "name"),
    export: returns<null>()("export_saved_skin", "profileId", "skinId", "destPath"),
    importByUsername: returns<SavedSkin>()("import_skin_by_username", "profileId", "username"),
    // A picture of the player-head service ("/skin/<name>", "/avatar/<id>/<size>") as a data: address.
    playerHead: returns<string>()("get_player_head", "path"),
    setFavorite: returns<null>()("set_skin_favorite", "profileId", "skinId", "favorite"),
    addFromUrl: returns<SavedSkin>()("add_skin_from_url", "profileId", "url", "variant", orNull("name")),
    listAccountSkins: returns<AccountSkin[]>()("list_account_skins"),
    delete: returns<null>()("delete_saved_skin", "profileId", "skinId"),
    select: returns<null>()("select_saved_skin", "profileId", "skinId"),
    clearActive: returns<null>()("clear_active_skin", "profileId"),
    syncMineSkin: returns<MineSkinRef>()("sync_skin_to_mineskin", "profileId", "skinId", orFalse("force")),
    listCapes: returns<CapeInfo[]>()("list_owned_capes"),
    setActiveCape: returns<null>()("set_active_cape", "capeId"),
    clearActiveCape: returns<null>()("clear_active_cape"),
  },
  import: {
    scan: returns<DiscoveredInstance[]>()("scan_for_instances", "source", orNull("rootPath")),
    import: returns<Instance>()("import_discovered_instance", "discovered"),
  },
} as const satisfies Record<string, Record<string, MethodEntry>>;
