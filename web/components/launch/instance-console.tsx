"use client";
// The game console of one instance.
export interface InstanceConsoleProps {
  instanceId: string;
  instanceName: string;
  onClose: () => void;
}

export function InstanceConsole(props: InstanceConsoleProps) {
  void props;
  return null;
}
