// The text "Copy debug info" puts on the clipboard: product and version, the operating system when known, and
// the web view's user agent, one per line.
export interface OsFacts {
  platform: string;
  version: string;
  arch: string;
}

export function buildDebugInfo(version: string | null, os: OsFacts | null, userAgent: string): string {
  const lines = [version ? `Tolvar Launcher ${version} (beta)` : "Tolvar Launcher (beta)"];
  if (os) lines.push(`OS: ${os.platform} ${os.version} (${os.arch})`);
  lines.push(`WebView: ${userAgent}`);
  return lines.join("\n");
}
