// The heading the crash helper reads as for the native analysis.
import type { CrashAnalysis } from "./api/types";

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
