import { describe, expect, it } from "vitest";
import type { UpdateStatus } from "@/lib/api";
import type { UpdateState } from "@/lib/stores/update-store";
import { bannerText, bannerVisible, type BannerFacts } from "./update-banner";
import { notesSince } from "./whats-new-on-update";
import { panelLine } from "./update-status-panel";

const info = (over: Partial<UpdateStatus> = {}): UpdateStatus => ({
  version: "0.3.0",
  current_version: "0.2.2",
  notes: null,
  pub_date: null,
  channel: "stable",
  rollback: false,
  downloaded: false,
  ...over,
});

const facts = (state: UpdateState, over: Partial<BannerFacts> = {}): BannerFacts => ({
  state,
  info: info(),
  installRequested: false,
  countdown: null,
  gameRunning: false,
  closeHint: true,
  ...over,
});

describe("update banner", () => {
  it.each([
    [facts({ status: "available", version: "0.3.0" }), "Version 0.3.0 is available."],
    [facts({ status: "available", version: "0.4.0-beta.1" }, { info: info({ channel: "beta" }) }), "Beta 0.4.0-beta.1 is available."],
    [facts({ status: "available", version: "0.2.1" }, { info: info({ rollback: true }) }), "Ready to go back to older version 0.2.1."],
    [facts({ status: "ready", version: "0.3.0" }, { gameRunning: true, countdown: 9 }), "Version 0.3.0 is ready — it installs once you close your game."],
    [facts({ status: "ready", version: "0.3.0" }, { countdown: 0 }), "Updating to version 0.3.0 in 0s..."],
    [facts({ status: "ready", version: "0.3.0" }), "Version 0.3.0 is ready to install."],
    [facts({ status: "installing", version: "0.2.1" }, { info: info({ rollback: true }) }), "Installing older version 0.2.1... the launcher will restart."],
    [
      facts({ status: "downloading", version: "0.3.0", progress: 50, downloaded: 2048, total: 4096, speed: 0 }),
      "Downloading version 0.3.0... 50% (2.0 KB of 4.0 KB) — the launcher restarts when it's done.",
    ],
  ])("%#: %s", (f, text) => {
    expect(bannerText(f)).toBe(text);
  });

  it.each([
    [{ status: "downloading", version: "1", progress: 0, downloaded: 0, total: null, speed: 0 }, false, false, false],
    [{ status: "downloading", version: "1", progress: 0, downloaded: 0, total: null, speed: 0 }, true, false, true],
    [{ status: "ready", version: "1" }, false, true, false],
    [{ status: "error", message: "x" }, false, false, false],
    [{ status: "checking" }, false, false, false],
  ] as [UpdateState, boolean, boolean, boolean][])("visibility %#", (state, installRequested, dismissed, shown) => {
    expect(bannerVisible({ state, installRequested }, dismissed)).toBe(shown);
  });

  it("the compact panel shows no line while an update is only offered", () => {
    expect(panelLine({ status: "available", version: "1" })).toBeNull();
    expect(panelLine({ status: "error", message: "The update server took too long to answer." })).toBe(
      "The update server took too long to answer.",
    );
  });
});

describe("What's new entries", () => {
  const notes = ["0.2.0", "0.2.1", "0.3.0", "0.3.1", "0.4.0"].map((version) => ({ version, notes: version, pub_date: null }));
  it.each([
    ["0.2.1", "0.3.1", ["0.3.1", "0.3.0"]],
    ["0.0.0", "0.3.0", ["0.3.0"]], // a first start with instances: only this version
    ["0.3.0", "0.3.0", []],
    ["0.3.0", "0.3.1", ["0.3.1"]],
  ])("from %s to %s", (seen, current, versions) => {
    expect(notesSince(notes, seen, current).map((n) => n.version)).toEqual(versions);
  });
});
