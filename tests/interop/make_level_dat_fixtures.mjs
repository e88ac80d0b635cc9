// Writes the level.dat fixtures of the world tests with prismarine-nbt and Node's gzip, so the files come from
// an NBT writer other than ours. Run: node make_level_dat_fixtures.mjs <output folder>
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import nbt from "prismarine-nbt";

const out = process.argv[2];
if (!out) throw new Error("usage: make_level_dat_fixtures.mjs <output folder>");
fs.mkdirSync(out, { recursive: true });

const root = (value) => nbt.comp(value, "");
const raw = (tag) => nbt.writeUncompressed(tag, "big");
const write = (name, bytes) => fs.writeFileSync(path.join(out, name), bytes);

// A full world: wanted entries plus the kinds of entries the reader must step over.
const full = root({
  Data: nbt.comp({
    Player: nbt.comp({ Inventory: nbt.list(nbt.comp([{ id: nbt.string("minecraft:stone"), Count: nbt.byte(3) }])) }),
    LevelName: nbt.string("  Spaced Out  "),
    GameRules: nbt.comp({ keepInventory: nbt.string("true") }),
    LastPlayed: nbt.long([395, -807049093]), // 1,700,000,000,123 ms as signed [high, low]
    Version: nbt.comp({ Id: nbt.int(3955), Name: nbt.string("1.21.1"), Snapshot: nbt.byte(0) }),
    DataPacks: nbt.comp({ Enabled: nbt.list(nbt.string(["vanilla"])) }),
    Seeds: nbt.longArray([[0, 1], [0, 2]]),
  }),
  Other: nbt.intArray([1, 2, 3]),
});
write("full.dat", zlib.gzipSync(raw(full)));

const data = (fields) => root({ Data: nbt.comp(fields) });
write("last_played_int.dat", zlib.gzipSync(raw(data({ LastPlayed: nbt.int(1234567) }))));
write("last_played_int_negative.dat", zlib.gzipSync(raw(data({ LastPlayed: nbt.int(-1) }))));
write("last_played_minus_5.dat", zlib.gzipSync(raw(data({ LastPlayed: nbt.long([-1, -5]) }))));
write("last_played_999.dat", zlib.gzipSync(raw(data({ LastPlayed: nbt.long([0, 999]) }))));
write("last_played_double.dat", zlib.gzipSync(raw(data({ LastPlayed: nbt.double(5) }))));
write("level_name_int.dat",
      zlib.gzipSync(raw(data({ LevelName: nbt.int(7), LastPlayed: nbt.long([0, 5000]) }))));
write("version_string.dat", zlib.gzipSync(raw(data({ Version: nbt.string("1.21.1") }))));
write("no_data.dat", zlib.gzipSync(raw(root({ Other: nbt.string("x") }))));

// Two entries named LevelName: written under two names of equal length, then the second renamed in place.
const dup = Buffer.from(raw(data({ LevelName: nbt.string("First"), LevelNamX: nbt.string("Second") })));
const at = dup.indexOf("LevelNamX");
dup.write("LevelName", at, "latin1");
write("duplicate_level_name.dat", zlib.gzipSync(dup));

const good = raw(data({ LevelName: nbt.string("Good"), LastPlayed: nbt.long([0, 5000]) }));
const badCrc = Buffer.from(zlib.gzipSync(good));
badCrc[badCrc.length - 8] ^= 0xff; // first byte of the CRC-32 trailer
write("bad_crc.dat", badCrc);
write("raw_nbt.dat", good);
write("zlib.dat", zlib.deflateSync(good));
write("double_gzip.dat", zlib.gzipSync(zlib.gzipSync(good)));
// A second gzip member after the first is never read.
write("two_members.dat", Buffer.concat([zlib.gzipSync(good), zlib.gzipSync(raw(data({ LevelName: nbt.string("Bad") })))]));

// Over the 32 MiB cap: a valid file whose first entry is a 33 MiB byte array.
const pad = 33 * 1024 * 1024;
const head = Buffer.from([0x0a, 0x00, 0x00, 0x07, 0x00, 0x03, ...Buffer.from("Pad"), pad >>> 24, (pad >>> 16) & 0xff, (pad >>> 8) & 0xff, pad & 0xff]);
const tail = raw(data({ LevelName: nbt.string("Huge") })).subarray(3); // the root's entries and end
write("over_cap.dat", zlib.gzipSync(Buffer.concat([head, Buffer.alloc(pad), tail]), { level: 9 }));
