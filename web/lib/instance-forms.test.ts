import { describe, expect, it } from "vitest";
import type { DownloadTask, MinecraftInstance } from "@/lib/api";
import {
  draftOf,
  installProgress,
  memoryLabel,
  packUpdatedText,
  recordToSave,
  sliderPosition,
} from "./instance-forms";
import { mergeList, relistDelay } from "./query/downloads";

const instance = (o: Partial<MinecraftInstance> = {}): MinecraftInstance => ({
  id: "i1",
  name: "Survival",
  minecraft_version: "1.20.1",
  loader: "fabric",
  loader_version: null,
  game_dir: "/g",
  java_path: null,
  java_args: null,
  memory_mb: 4096,
  window_width: null,
  window_height: null,
  icon: null,
  created_at: 1,
  last_played: null,
  total_playtime_secs: 0,
  imported: false,
  modpack_source: null,
  modpack_project_id: null,
  modpack_version_id: null,
  auto_update_content: false,
  group: null,
  notes: "old notes",
  pre_launch_command: null,
  post_exit_command: null,
  favorite: false,
  ...o,
});

describe("settings save", () => {
  it("writes only the edited fields onto the fresh record, blanks as null and names trimmed", () => {
    const opened = instance();
    const initial = draftOf(opened);
    const edited = { ...initial, name: "  New name ", group: "   ", java_args: " -Xss1M ", notes: "  ", window_width: 800 };
    // Changed meanwhile by a pack update and a new icon: kept.
    const fresh = instance({ minecraft_version: "1.21.1", icon: "data:image/png;base64,AA==", memory_mb: 6144 });
    expect(recordToSave(fresh, initial, edited)).toEqual({
      ...fresh,
      name: "New name",
      java_args: "-Xss1M",
      notes: null,
      window_width: 800,
    });
  });

  it("an untouched dialog sends the fresh record unchanged", () => {
    const initial = draftOf(instance({ group: "  ", notes: "" }));
    const fresh = instance({ group: "Mods", favorite: true });
    expect(recordToSave(fresh, initial, { ...initial })).toEqual(fresh);
  });

  it.each([
    [null, 16384, 4096, "Java default / 16 GB total"],
    [0, 2048, 2048, "Java default / 2 GB total"],
    [6144, 32768, 6144, "6.0 GB / 32 GB total"],
  ])("memory %s of %s stands at %s and reads %j", (memory, total, position, label) => {
    expect(sliderPosition(memory, total)).toBe(position);
    expect(memoryLabel(memory, total)).toBe(label);
  });
});

const task = (id: string, o: Partial<DownloadTask>): DownloadTask => ({
  id,
  name: id,
  instance_id: "i1",
  url: "",
  downloaded_bytes: 0,
  total_bytes: 0,
  speed_bps: 0,
  status: "downloading",
  error: null,
  ...o,
});

describe("install progress", () => {
  it("counts only this instance's tasks", () => {
    const p = installProgress(
      [
        task("client", { downloaded_bytes: 512, total_bytes: 1024, speed_bps: 256 }),
        task("index", { downloaded_bytes: 1024, total_bytes: 1024, status: "completed", speed_bps: 999 }),
        task("lib", { status: "failed", total_bytes: 0 }),
        task("other", { instance_id: "i2", downloaded_bytes: 0, total_bytes: 1 << 30, speed_bps: 1 << 20 }),
        task("java", { instance_id: null, total_bytes: 5 }),
      ],
      "i1",
      "Starting downloads...",
    );
    expect(p.status).toBe("Downloading game files");
    expect(p.percent).toBe(75);
    expect(p.detail).toBe("75% · 1.5 KB / 2.0 KB · 256 B/s · 2s left");
    expect(p.lines.map((l) => [l.name, l.state])).toEqual([
      ["client", 50],
      ["index", "completed"],
      ["lib", "failed"],
    ]);
  });

  it.each([
    [[], null, "Preparing...", true],
    [[], "Installing Fabric...", "Installing Fabric...", true],
    [[task("a", { status: "completed", downloaded_bytes: 3, total_bytes: 3 })], "x", "Finishing up...", false],
  ] as const)("status with tasks %j and stage %j is %j", (tasks, stage, status, indeterminate) => {
    const p = installProgress(tasks, "i1", stage);
    expect([p.status, p.indeterminate]).toEqual([status, indeterminate]);
  });
});

describe("downloads relisting", () => {
  it("waits until 500 ms after the last listing", () => {
    expect(relistDelay(-Infinity, 1000)).toBe(0);
    expect(relistDelay(1000, 1200)).toBe(300);
    expect(relistDelay(1000, 1600)).toBe(0);
  });

  it("a later list fills in the instance of tasks first seen in events and keeps the others", () => {
    const table = new Map([
      ["a", task("a", { instance_id: null, downloaded_bytes: 9 })],
      ["gone", task("gone", { status: "completed" })],
    ]);
    const next = mergeList(table, [task("a", { instance_id: "i7", downloaded_bytes: 10 })]);
    expect([...next.keys()]).toEqual(["a", "gone"]);
    expect(next.get("a")).toMatchObject({ instance_id: "i7", downloaded_bytes: 10 });
  });
});

it.each([
  [0, 0, "Updated Pack to 2.0."],
  [1, 0, "Updated Pack to 2.0. — 1 mod added"],
  [2, 1, "Updated Pack to 2.0. — 2 mods added — 1 mod updated"],
  [0, 3, "Updated Pack to 2.0. — 3 mods updated"],
])("a pack update adding %i and updating %i reads %j", (added, updated, text) => {
  expect(packUpdatedText("Pack", "2.0", added, updated)).toBe(text);
});
