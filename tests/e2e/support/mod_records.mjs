// Installed-content records of local jars, as tolvar_mods.json holds them: `count` Fabric mods for 1.20.1,
// each jar written into `modsDir` as `<stem>-<n>.jar` (n zero-padded to `digits`), item i installed at
// 1700000000 + i and named `<title> <n>`. `id` makes each record's id (a random UUID unless given).
import { randomUUID } from "node:crypto";
import { writeFileSync } from "node:fs";
import { join } from "node:path";

export function localModRecords(modsDir, count, { stem, title, digits, author, id = () => randomUUID() }) {
  return Array.from({ length: count }, (_, i) => {
    const n = String(i).padStart(digits, "0");
    const file = `${stem}-${n}.jar`;
    writeFileSync(join(modsDir, file), `jar ${i}`);
    return {
      id: id(i),
      project_id: `local:${stem}-${i}`,
      version_id: "1",
      source: "modrinth",
      project_type: "mod",
      name: `${title} ${n}`,
      version_number: "1.0",
      loader: "fabric",
      minecraft_version: "1.20.1",
      author,
      description: "",
      icon_url: null,
      file_name: file,
      enabled: true,
      installed_at: 1700000000 + i,
      dependencies: [],
      sha1: null,
      world: null,
      from_modpack: false,
    };
  });
}
