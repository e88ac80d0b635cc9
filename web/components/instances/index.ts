// The instances area's components, for the pages that open them.
export { InstancesPage } from "./instances-page";
export { InstanceCard, InstanceRow } from "./instance-card";
export { useInstanceCardState } from "./use-instance-card-state";
export { CreateInstanceDialog } from "./create-instance-dialog";
export { InstallGameFilesPrompt } from "./install-game-files-prompt";
export { ImportInstancesDialog } from "./import-instances-dialog";
export { InstanceSettingsDialog } from "./instance-settings-dialog";
export { EvolveDialog } from "./evolve-dialog";
export { VersionHistoryDialog } from "./version-history-dialog";
export { InterruptedMigrationBanner } from "./interrupted-migration-banner";
export { PerformanceBoostDialog } from "./performance-boost-dialog";
export { InstanceActionsMenu } from "./instance-actions-menu";
export { DuplicateInstanceDialog } from "./duplicate-instance-dialog";
export { RemoveInstanceDialog } from "./remove-instance-dialog";
