import { describe, expect, it } from "vitest";
import type { CrashAnalysis } from "./api/types";
import { crashHeading } from "./crash-heading";

const analysis = (crashed: boolean, exit_code: number | null): CrashAnalysis => ({
  crashed,
  exit_code,
  issues: [],
  summary: "",
  crash_report_path: null,
  has_log: true,
});

describe("crash helper heading", () => {
  it.each([
    [null, null, "Pack crashed", "Reading the crash log..."],
    [null, "Couldn't read the log.", "Pack crashed", "Here's what the log shows."],
    [analysis(true, 1), null, "Pack crashed", "The game stopped with exit code 1."],
    [analysis(true, null), null, "Pack crashed", "Here's what the log shows."],
    [analysis(false, 0), null, "Pack: last session", "Here's what the log shows."],
  ])("%j / %s", (a, error, title, sub) => expect(crashHeading("Pack", a, error)).toEqual({ title, sub }));
});
