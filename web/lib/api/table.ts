// The one table of native calls: for each group and method, the command it calls and the argument keys it
// sends, in the order the method takes its parameters. `api` is generated from it.

export type ParamSpec =
  | string
  | { readonly key: string; readonly absent: "null" }
  | { readonly key: string; readonly absent: "false" }
  | { readonly key: string; readonly bytes: true };

export type MethodSpec = readonly [command: string, ...params: ParamSpec[]];

// An optional value: sent as null when the caller gives none.
const orNull = <K extends string>(key: K) => ({ key, absent: "null" }) as const;
// An optional flag: sent as false when the caller gives none.
const orFalse = <K extends string>(key: K) => ({ key, absent: "false" }) as const;
// File contents: sent as a JSON array of numbers 0 to 255.
const bytes = <K extends string>(key: K) => ({ key, bytes: true }) as const;

export const API_TABLE = {
  instances: {
    list: ["list_instances"],
    get: ["get_instance", "id"],
    create: ["create_instance", "request"],
    update: ["update_instance", "instance"],
    setIcon: ["set_instance_icon", "id", "filePath"],
    setIconBytes: ["set_instance_icon_bytes", "id", bytes("bytes")],
    duplicate: ["duplicate_instance", "id", "newName"],
    export: ["export_instance", "id", "destPath"],
    delete: ["delete_instance", "id", "deleteFiles"],
    validate: ["validate_instance", "id"],
    listMinecraftVersions: ["list_minecraft_versions"],
    listLoaderVersions: ["list_loader_versions", "loader", "minecraftVersion"],
    loaderInstallSupported: ["loader_install_supported", "loader"],
  },
  mods: {
    search: ["search_mods", "query"],
    getProject: ["get_mod_project", "source", "projectId"],
    getVersions: ["get_mod_versions", "source", "projectId", orNull("loader"), orNull("gameVersion"), "projectType"],
    resolveDependencies: ["resolve_mod_dependencies", "source", "versionId", "loader", "minecraftVersion"],
    checkCompatibility: ["check_mod_compatibility", "instanceId", "source", "versionId"],
    install: ["install_mod", "request"],
    update: ["update_mod", "instanceId", "modId"],
    listInstalled: ["list_installed_mods", "instanceId"],
    setEnabled: ["set_mod_enabled", "instanceId", "modId", "enabled"],
    uninstall: ["uninstall_mod", "instanceId", "modId"],
    checkUpdates: ["check_mod_updates", "instanceId"],
    applyAllUpdates: ["apply_all_mod_updates", "instanceId"],
    isCurseForgeConfigured: ["is_curseforge_configured"],
    identifyBytes: ["identify_mod_bytes", "instanceId", bytes("bytes")],
    identifyFile: ["identify_mod_file", "instanceId", "filePath"],
    scanUntracked: ["scan_untracked_mods", "instanceId"],
  },
  collections: {
    preview: ["preview_modrinth_collection", "collection"],
    import: ["import_modrinth_collection", "instanceId", "collection", orNull("selectedProjectIds")],
  },
  modpacks: {
    install: ["install_modpack", "source", "projectId", "versionId"],
    checkUpdate: ["check_modpack_update", "instanceId"],
    update: ["update_modpack", "instanceId", "versionId"],
  },
  downloads: {
    list: ["list_downloads"],
    pause: ["pause_download", "taskId"],
    resume: ["resume_download", "taskId"],
    cancel: ["cancel_download", "taskId"],
  },
  network: {
    getStatus: ["get_network_status"],
    forceCheck: ["force_network_check"],
  },
  settings: {
    get: ["get_settings"],
    setOfflineMode: ["set_offline_mode", "preference"],
    setCurseForgeApiKey: ["set_curseforge_api_key", "apiKey"],
    setMicrosoftClientId: ["set_microsoft_client_id", "clientId"],
    setDefaultJavaPath: ["set_default_java_path", "path"],
    setAutoInstallDependencies: ["set_auto_install_dependencies", "enabled"],
    setUpdatePreferences: ["set_update_preferences", "preferences"],
    setFullAssetsBeforeLaunch: ["set_full_assets_before_launch", "enabled"],
    setDiscordRpcEnabled: ["set_discord_rpc_enabled", "enabled"],
    setGpuPreference: ["set_gpu_preference", "preference"],
    setDiscordJoinMode: ["set_discord_join_mode", "mode"],
    setDiscordClientId: ["set_discord_client_id", "clientId"],
    setBackgroundEnabled: ["set_background_enabled", "enabled"],
    setBackgroundOverlayOpacity: ["set_background_overlay_opacity", "opacity"],
  },
  background: {
    get: ["get_background_image"],
    set: ["set_background_image", "filePath"],
    reset: ["reset_background_image"],
  },
  launch: {
    ensureInstalled: ["ensure_instance_installed", "instanceId"],
    launch: ["launch_instance", "instanceId", orNull("targetServer")],
    fixInstance: ["fix_instance", "instanceId"],
    detectJava: ["detect_java"],
    validateJavaPath: ["validate_java_path", "path"],
    ensureDefaultJava: ["ensure_default_java"],
    listRunning: ["list_running_instances"],
    kill: ["kill_instance", "instanceId"],
    getLog: ["get_instance_log", "instanceId"],
    getProcessStats: ["get_process_stats", "instanceId"],
    checkHealth: ["check_instance_health", "instanceId"],
    fixHealth: ["fix_instance_health", "instanceId"],
  },
  crash: {
    analyze: ["analyze_crash", "instanceId"],
    applyFix: ["apply_crash_fix", "instanceId", "action"],
    shareLog: ["share_instance_log", "instanceId"],
  },
  performance: {
    preview: ["preview_performance_boost", "instanceId"],
    apply: ["apply_performance_boost", "instanceId", "projectIds"],
  },
  updates: {
    check: ["updater_check", "manual"],
    download: ["updater_download"],
    install: ["updater_install"],
    pending: ["updater_pending"],
    discard: ["updater_discard"],
    rollbackTargets: ["updater_rollback_targets"],
    prepareRollback: ["updater_prepare_rollback", "version"],
    releaseNotes: ["get_release_notes"],
  },
  discord: {
    respondJoinRequest: ["respond_discord_join_request", "accept"],
    setPage: ["set_discord_page", "page"],
    takePendingJoin: ["take_pending_join"],
  },
  auth: {
    getSession: ["get_session"],
    listAccounts: ["list_accounts"],
    loginOffline: ["login_offline", "username"],
    loginMicrosoft: ["login_microsoft"],
    switchAccount: ["switch_account", "profileId"],
    logout: ["logout"],
    removeAccount: ["remove_account", "profileId"],
  },
  servers: {
    list: ["list_servers", "instanceId"],
    add: ["add_server", "instanceId", "name", "address"],
    remove: ["remove_server", "instanceId", "index"],
    update: ["update_server", "instanceId", "index", "name", "address"],
    ping: ["ping_server_address", "address"],
  },
  system: {
    getMemory: ["get_system_memory_info"],
    getGpus: ["get_gpus"],
  },
  storage: {
    getReport: ["get_storage_report"],
    preview: ["preview_storage_cleanup"],
    clean: ["clean_storage_items", "itemIds"],
  },
  evolution: {
    scan: ["scan_instance_migration", "instanceId", "targetVersion", "targetLoader", orNull("targetLoaderVersion")],
    execute: ["execute_instance_migration", "instanceId", "plan"],
    createSnapshot: ["create_instance_snapshot", "instanceId"],
    listSnapshots: ["list_instance_snapshots", "instanceId"],
    deleteSnapshot: ["delete_instance_snapshot", "instanceId", "snapshotId"],
    rollback: ["rollback_instance_snapshot", "instanceId", "snapshotId"],
    listHistory: ["list_instance_migration_history", "instanceId"],
    checkInterrupted: ["check_interrupted_migration", "instanceId"],
    resolveInterrupted: ["resolve_interrupted_migration", "instanceId", "restore"],
  },
  worlds: {
    list: ["list_worlds", "instanceId"],
    delete: ["delete_world", "instanceId", "folderName"],
    backup: ["backup_world", "instanceId", "folderName"],
  },
  screenshots: {
    list: ["list_screenshots", "instanceId"],
    delete: ["delete_screenshot", "instanceId", "filename"],
  },
  modProfiles: {
    list: ["list_mod_profiles", "instanceId"],
    create: ["create_mod_profile", "instanceId", "name", "modIds"],
    update: ["update_mod_profile", "instanceId", "profile"],
    delete: ["delete_mod_profile", "instanceId", "profileId"],
    apply: ["apply_mod_profile", "instanceId", "profileId", "enabled"],
  },
  resourcePackOrder: {
    get: ["get_resourcepack_order", "instanceId"],
    set: ["set_resourcepack_order", "instanceId", "orderedFiles"],
  },
  skins: {
    get: ["get_skin", "profileId"],
    list: ["list_saved_skins", "profileId"],
    add: ["add_saved_skin", "profileId", "filePath", "variant", orNull("name")],
    addBytes: ["add_saved_skin_bytes", "profileId", bytes("bytes"), "variant", orNull("name")],
    rename: ["rename_saved_skin", "profileId", "skinId", "name"],
    export: ["export_saved_skin", "profileId", "skinId", "destPath"],
    importByUsername: ["import_skin_by_username", "profileId", "username"],
    setFavorite: ["set_skin_favorite", "profileId", "skinId", "favorite"],
    addFromUrl: ["add_skin_from_url", "profileId", "url", "variant", orNull("name")],
    listAccountSkins: ["list_account_skins"],
    delete: ["delete_saved_skin", "profileId", "skinId"],
    select: ["select_saved_skin", "profileId", "skinId"],
    clearActive: ["clear_active_skin", "profileId"],
    syncMineSkin: ["sync_skin_to_mineskin", "profileId", "skinId", orFalse("force")],
    listCapes: ["list_owned_capes"],
    setActiveCape: ["set_active_cape", "capeId"],
    clearActiveCape: ["clear_active_cape"],
  },
  import: {
    scan: ["scan_for_instances", "source", orNull("rootPath")],
    import: ["import_discovered_instance", "discovered"],
  },
} as const satisfies Record<string, Record<string, MethodSpec>>;
