// The crash helper's record of the native analysis and the heading it reads as.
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

export function crashHeading(name: string, analysis: CrashAnalysis | null, error: string | null) {
  const title = analysis && !analysis.crashed ? `${name}: last session` : `${name} crashed`;
  const sub =
    !analysis && !error
      ? "Reading the crash log..."
      : analysis?.crashed && analysis.exit_code !== null
        ? `The game stopped with exit code ${analysis.exit_code}.`
        : "Here's what the log shows.";
  return { title, sub };
}
