import { describe, expect, it } from "vitest";
import { buildDebugInfo } from "./debug-info";

describe("debug info", () => {
  it.each([
    [
      "0.2.2",
      { platform: "linux", version: "6.1.0", arch: "x86_64" },
      "Tolvar Launcher 0.2.2 (beta)\nOS: linux 6.1.0 (x86_64)\nWebView: UA/1",
    ],
    [null, { platform: "linux", version: "6.1.0", arch: "aarch64" }, "Tolvar Launcher (beta)\nOS: linux 6.1.0 (aarch64)\nWebView: UA/1"],
    ["0.2.2", null, "Tolvar Launcher 0.2.2 (beta)\nWebView: UA/1"],
  ])("version %s, os %j", (version, os, text) => {
    const info = buildDebugInfo(version, os, "UA/1");
    expect(info).toBe(text);
    expect(info.endsWith("\n")).toBe(false);
  });
});
