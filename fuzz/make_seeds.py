#!/usr/bin/env python3
"""Writes the seed corpus under fuzz/seeds/ (committed; run again only to change the seeds)."""
import base64
import gzip
import hashlib
import io
import json
import os
import struct
import tarfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SEEDS = os.path.join(HERE, "seeds")
TEST_FIXTURES = os.path.join(HERE, "..", "tests", "fixtures")
FIXTURES = os.path.join(TEST_FIXTURES, "minecraft", "versions")
# Real files published by others (see fuzz/seeds/README.md for their sources).
REAL = os.path.join(HERE, "..", "..", "shared", "fixtures", "real")


def put(harness, name, data):
    folder = os.path.join(SEEDS, harness)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def json_seeds():
    docs = [
        '{"a":[1,2.5,-3,true,false,null],"b":{"c":"\\u00e9\\n"}}',
        '[[[[[[[[[[]]]]]]]]]]',
        '{"dup":1,"dup":2}',
        '\ufeff{"bom":true}',
        '18446744073709551615',
        '"\\ud83d\\ude00 text"',
        '{"a":1} trailing',
    ]
    for i, doc in enumerate(docs):
        put("fuzz_json", f"doc{i}", bytes([i % 4]) + doc.encode())


def args_seeds():
    bodies = [
        {"instanceId": "abc", "deleteFiles": True, "memoryMb": 4096},
        {"name": "x", "port": 25565, "level": 255, "width": -1, "offset": -9007199254740993},
        {"size": 18446744073709551615, "scale": 1.5, "ids": ["a", "b"], "bytes": [0, 255]},
        {"loader": {"fabric": None}, "instanceId": 7},
    ]
    for i, body in enumerate(bodies):
        put("fuzz_args", f"call{i}", json.dumps(body))


def trimmed_version(name, keep_libraries=3):
    with open(os.path.join(FIXTURES, name)) as f:
        doc = json.load(f)
    doc["libraries"] = doc["libraries"][:keep_libraries]
    if "arguments" in doc:
        doc["arguments"]["game"] = doc["arguments"]["game"][:6] + doc["arguments"]["game"][-2:]
        doc["arguments"]["jvm"] = doc["arguments"]["jvm"][:4]
    doc.pop("logging", None)
    return json.dumps(doc)


def version_seeds():
    child = {
        "id": "fabric-loader-0.15.0-1.20.1",
        "inheritsFrom": "1.20.1",
        "mainClass": "net.fabricmc.loader.impl.launch.knot.KnotClient",
        "arguments": {"game": [], "jvm": ["-DFabricMcEmu= net.minecraft.client.main.Main "]},
        "libraries": [{"name": "net.fabricmc:fabric-loader:0.15.0", "url": "https://maven.example/"}],
        "type": "release",
    }
    put("fuzz_version", "fabric_on_1.20.1", json.dumps(child) + "\0" + trimmed_version("1.20.1.json"))
    old_child = {"id": "forge-1.12.2", "inheritsFrom": "1.12.2", "minecraftArguments": "--tweakClass x",
                 "mainClass": "net.minecraft.launchwrapper.Launch", "libraries": []}
    put("fuzz_version", "legacy_1.12.2", json.dumps(old_child) + "\0" + trimmed_version("1.12.2.json"))
    put("fuzz_version", "alpha_alone", trimmed_version("b1.7.3.json"))


def nbt_string(text):
    raw = text.encode()
    return struct.pack(">H", len(raw)) + raw


def nbt_seeds():
    def server(name, ip, icon=None):
        out = b"\x08" + nbt_string("name") + nbt_string(name)
        out += b"\x08" + nbt_string("ip") + nbt_string(ip)
        if icon:
            out += b"\x08" + nbt_string("icon") + nbt_string(icon)
        out += b"\x01" + nbt_string("acceptTextures") + b"\x01"
        return out + b"\x00"

    servers = [server("Tolvar World", "play.tolvarlauncher.com:2504"), server("Home", "127.0.0.1", "iVBORw0=")]
    servers_dat = b"\x0a" + nbt_string("") + b"\x09" + nbt_string("servers") + b"\x0a"
    servers_dat += struct.pack(">i", len(servers)) + b"".join(servers) + b"\x00"
    put("fuzz_nbt", "servers_dat", servers_dat)

    every = b"\x0a" + nbt_string("Data")
    every += b"\x01" + nbt_string("b") + b"\x7f"
    every += b"\x02" + nbt_string("s") + struct.pack(">h", -2)
    every += b"\x03" + nbt_string("i") + struct.pack(">i", 1 << 30)
    every += b"\x04" + nbt_string("l") + struct.pack(">q", -(1 << 60))
    every += b"\x05" + nbt_string("f") + struct.pack(">f", 1.5)
    every += b"\x06" + nbt_string("d") + struct.pack(">d", -2.25)
    every += b"\x07" + nbt_string("ba") + struct.pack(">i", 3) + b"\x01\x02\x03"
    every += b"\x08" + nbt_string("str") + struct.pack(">H", 6) + b"\xc0\x80\xed\xa0\xbd"[:6]
    every += b"\x09" + nbt_string("list") + b"\x03" + struct.pack(">i", 2) + struct.pack(">ii", 1, 2)
    every += b"\x0b" + nbt_string("ia") + struct.pack(">i", 1) + struct.pack(">i", 9)
    every += b"\x0c" + nbt_string("la") + struct.pack(">i", 1) + struct.pack(">q", 9)
    every += b"\x09" + nbt_string("empty") + b"\x00" + struct.pack(">i", 0)
    every += b"\x00"
    put("fuzz_nbt", "every_type", b"\x0a" + nbt_string("") + every + b"\x00")

    nested = b"\x0a" + nbt_string("")
    for _ in range(20):
        nested += b"\x0a" + nbt_string("n")
    nested += b"\x00" * 21
    put("fuzz_nbt", "nested", nested)


def zip_seeds():
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("jdk/bin/java", "#!/bin/sh\n")
        z.writestr("jdk/lib/modules", "x" * 100)
        z.writestr("jdk/", "")
        info = zipfile.ZipInfo("jdk/bin/link")
        info.external_attr = (0o120777 << 16)
        info.create_system = 3
        z.writestr(info, "../lib/modules")
    put("fuzz_zip", "runtime", buf.getvalue())
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
        z.writestr("../escape", "no")
        z.writestr("/abs/path", "no")
        z.writestr("a\\..\\..\\b", "no")
        z.writestr("ok.txt", "yes")
    put("fuzz_zip", "hostile_names", buf.getvalue())


def tar_seeds():
    def tar(members):
        buf = io.BytesIO()
        with tarfile.open(fileobj=buf, mode="w", format=tarfile.GNU_FORMAT) as t:
            for info, data in members:
                info.mtime = 1700000000
                t.addfile(info, io.BytesIO(data) if data is not None else None)
        return buf.getvalue()

    def entry(name, kind=tarfile.REGTYPE, data=None, link="", mode=0o644):
        info = tarfile.TarInfo(name)
        info.type = kind
        info.mode = mode
        info.linkname = link
        if data is not None:
            info.size = len(data)
        return info, data

    put("fuzz_targz", "runtime", tar([
        entry("jdk", tarfile.DIRTYPE, mode=0o755),
        entry("jdk/bin/java", data=b"#!/bin/sh\n", mode=0o755),
        entry("jdk/lib/libjvm.so", data=b"\x7fELF"),
        entry("jdk/lib/same.so", tarfile.LNKTYPE, link="jdk/lib/libjvm.so"),
        entry("jdk/legal/LICENSE", tarfile.SYMTYPE, link="../lib/libjvm.so"),
    ]))
    put("fuzz_targz", "links_out", tar([
        entry("p", tarfile.SYMTYPE, link="."),
        entry("esc", tarfile.SYMTYPE, link="p/../outside"),
        entry("abs", tarfile.SYMTYPE, link="/etc"),
        entry("up", tarfile.SYMTYPE, link="../.."),
        entry("hard", tarfile.LNKTYPE, link="abs"),
        entry("p/through", data=b"via link"),
        entry("fifo", tarfile.FIFOTYPE),
    ]))


def fixture(*parts):
    with open(os.path.join(TEST_FIXTURES, *parts), "rb") as f:
        return f.read()


def fixture_json(*parts):
    return json.loads(fixture(*parts))


def text(doc):
    return json.dumps(doc, ensure_ascii=False, separators=(",", ":"))


def with_selector(selector, doc):
    return bytes([selector]) + (doc if isinstance(doc, bytes) else doc.encode())


def trimmed_project(doc):
    doc = dict(doc)
    doc["body"] = doc["body"][:200]
    doc["versions"] = doc["versions"][:3]
    doc["gallery"] = doc["gallery"][:1]
    return doc


def trimmed_modrinth_version(doc):
    doc = dict(doc)
    doc["changelog"] = doc["changelog"][:120]
    return doc


def modrinth_seeds():
    # Real answers from tests/fixtures/modrinth, trimmed; the first byte picks the reader.
    projects = [trimmed_project(p) for p in fixture_json("modrinth", "projects_batch.json")]
    versions = [trimmed_modrinth_version(v) for v in fixture_json("modrinth", "project_versions_lithium.json")]
    put("fuzz_modrinth", "project", with_selector(0, text(projects[1])))
    put("fuzz_modrinth", "projects", with_selector(1, text(projects[2:4])))
    put("fuzz_modrinth", "version", with_selector(2, text(versions[0])))
    put("fuzz_modrinth", "versions", with_selector(3, text(versions[1:3])))
    by_hash = {versions[0]["files"][0]["hashes"]["sha1"]: versions[0]}
    put("fuzz_modrinth", "version_files", with_selector(4, text(by_hash)))
    hit = {"project_id": "P7dR8mSH", "project_type": "mod", "slug": "fabric-api", "author": "modmuss50",
           "title": "Fabric API", "description": "Lightweight and modular API", "categories": ["library"],
           "display_categories": ["fabric"], "versions": ["1.20.1", "1.20.4"], "downloads": 5, "follows": 6,
           "icon_url": None, "date_created": "2019-04-20T18:02:33Z", "date_modified": "2024-01-01T00:00:00Z",
           "latest_version": "1.20.4", "license": "Apache-2.0", "client_side": "required",
           "server_side": "required", "gallery": [], "featured_gallery": None, "color": 1}
    put("fuzz_modrinth", "search", with_selector(5 + 7 * 4, text(
        {"hits": [hit], "offset": 40, "limit": 10, "total_hits": 1234})))
    put("fuzz_modrinth", "collection", with_selector(6, text(
        {"id": "VQzLAxHr", "user": "a8ZzyG3N", "name": "Performance", "description": "Fast \u00e9",
         "icon_url": None, "color": None, "status": "listed", "created": "2024-05-01T10:00:00Z",
         "updated": "2024-05-02T10:00:00Z", "projects": ["AANobbMI", "gvQqBUqZ"]})))


def curseforge_seeds():
    # Real answers from tests/fixtures/curseforge, trimmed; the first byte picks the reader.
    mod = fixture_json("curseforge", "mod_426926.json")
    mod["data"]["latestFiles"] = mod["data"]["latestFiles"][:1]
    mod["data"]["latestFilesIndexes"] = mod["data"]["latestFilesIndexes"][:2]
    mod["data"]["screenshots"] = mod["data"]["screenshots"][:1]
    for f in mod["data"]["latestFiles"]:
        f["modules"] = f.get("modules", [])[:2]
        f["sortableGameVersions"] = f.get("sortableGameVersions", [])[:2]
    files = fixture_json("curseforge", "files_238222_1.20.1_forge.json")
    files["data"] = files["data"][:2]
    for f in files["data"]:
        f["modules"] = f.get("modules", [])[:2]
    search = fixture_json("curseforge", "search_page.json")
    search["data"] = search["data"][:2]
    for hit in search["data"]:
        hit["latestFiles"] = hit["latestFiles"][:1]
        hit["latestFilesIndexes"] = hit["latestFilesIndexes"][:2]
        hit["screenshots"] = hit.get("screenshots", [])[:1]
        for f in hit["latestFiles"]:
            f["modules"] = f.get("modules", [])[:2]
            f["sortableGameVersions"] = f.get("sortableGameVersions", [])[:2]
    put("fuzz_curseforge", "mod", with_selector(0 + 5 * 3, text(mod)))
    put("fuzz_curseforge", "files", with_selector(1, text(files)))
    put("fuzz_curseforge", "search", with_selector(2, text(search)))
    put("fuzz_curseforge", "bare_mod", with_selector(3, text(search["data"][1])))
    put("fuzz_curseforge", "bare_file", with_selector(4, text(files["data"][0])))


def mrpack_seeds():
    # The real manifest from tests/fixtures/modrinth (three of its files), and a whole pack from
    # tests/fixtures/content.
    index = fixture_json("modrinth", "modrinth.index.json")
    index["files"] = index["files"][:3]
    index["files"].append({"path": "../escape.jar", "hashes": {"sha1": "0" * 40}, "env": {"client": "required"},
                           "downloads": ["https://cdn.modrinth.com/data/AB/versions/CD/escape.jar"]})
    put("fuzz_mrpack", "manifest", with_selector(0, text(index)))
    put("fuzz_mrpack", "pack", with_selector(1, fixture("content", "starter-pack-1.0.mrpack")))


def server_ping_seeds():
    put("fuzz_server_ping", "status_components", text(
        {"version": {"name": "Paper 1.20.1", "protocol": 763},
         "players": {"max": 100, "online": 3, "sample": [{"name": "a", "id": "4566e69f-c907-48ee-8d71-d7ba5aa00d20"}]},
         "description": {"text": "A ", "extra": [{"text": "server", "bold": True}, "!"]},
         "favicon": "data:image/png;base64,iVBORw0KGgo=", "enforcesSecureChat": True}))
    put("fuzz_server_ping", "status_plain", '{"description":"Hello \\u00a7aworld","players":{"max":20,"online":0},'
        '"version":{"name":"1.8.9","protocol":47}}')
    put("fuzz_server_ping", "address", "play.example.org:+25565")


def level_dat_seeds():
    # Small level.dat files from tests/fixtures/worlds as they are (first byte even), and the real 1.8 world's
    # NBT uncompressed (odd: the harness compresses it).
    for name in ["full.dat", "two_members.dat", "version_string.dat", "real_old_1.8.dat"]:
        put("fuzz_level_dat", name, with_selector(0, fixture("worlds", name)))
    put("fuzz_level_dat", "real_old_1.8.nbt", with_selector(1, gzip.decompress(fixture("worlds", "real_old_1.8.dat"))))


def join_link_seeds():
    put("fuzz_join_link", "link", "tolvar://join?server=play.example.org%3A25565&mc=1.20.1&loader=fabric")
    put("fuzz_join_link", "link_form", "TOLVAR://join/?mc=1.8.9+pre&loader=Vanilla&server=mc.example.net&x=%ZZ#f")
    put("fuzz_join_link", "link_private", "tolvar://join?server=192.168.0.10:25565&mc=1.20.1&loader=forge")
    put("fuzz_join_link", "fields", "[::1]:25565\0001.21\000neoforge")


def asset_index_seeds():
    sha = lambda t: hashlib.sha1(t.encode()).hexdigest()
    put("fuzz_asset_index", "modern", text({"objects": {
        "icons/icon_16x16.png": {"hash": sha("a"), "size": 3665},
        "minecraft/sounds/ambient/cave/cave1.ogg": {"hash": sha("b"), "size": 13445},
        "minecraft/lang/de_de.json": {"hash": sha("c"), "size": 480000}}}))
    put("fuzz_asset_index", "legacy", text({"virtual": True, "map_to_resources": False, "objects": {
        "sound/step/grass1.ogg": {"hash": sha("d"), "size": 1},
        "../outside.txt": {"hash": sha("e"), "size": 2},
        "sound\\\\back.ogg": {"hash": sha("f"), "size": 3}}}))


def profile_seeds():
    textures = {"timestamp": 1700000000000, "profileId": "069a79f444e94726a5befca90e38aaf5",
                "profileName": "Notch", "textures": {
                    "SKIN": {"url": "http://textures.minecraft.net/texture/292009a4925b58f02c77dadc3ecef07ea4c7472f64e0fdc32ce5522489362680",
                             "metadata": {"model": "slim"}},
                    "CAPE": {"url": "http://textures.minecraft.net/texture/2340c0e03dd24a11b15a8b33c2a7e9e32abb2051b2481d0ba7defd635ca7a933"}}}
    encoded = base64.b64encode(text(textures).encode()).decode()
    put("fuzz_profile", "session_profile", with_selector(0, text(
        {"id": "069a79f444e94726a5befca90e38aaf5", "name": "Notch",
         "properties": [{"name": "textures", "value": encoded, "signature": "c2ln"}]})))
    put("fuzz_profile", "account_profile", with_selector(1, text(
        {"id": "069a79f444e94726a5befca90e38aaf5", "name": "Notch",
         "skins": [{"id": "6a6e65e5-76dd-4c3c-a625-162924514568", "state": "ACTIVE",
                    "url": "http://textures.minecraft.net/texture/1a4af7", "textureKey": "1a4af7", "variant": "CLASSIC"}],
         "capes": [{"id": "5ff2a0b0-c9d5-4b6e-8a1b-8b55c4d4e5f6", "state": "INACTIVE",
                    "url": "http://textures.minecraft.net/texture/2340c0", "alias": "Migrator"}]})))
    put("fuzz_profile", "mineskin_ok", with_selector(2, b"\x00\xc8" + text(
        {"success": True, "skin": {"uuid": "b2d1f7c1a5e64a3e9d1a2b3c4d5e6f70", "name": "x", "variant": "classic",
                                   "visibility": "unlisted",
                                   "texture": {"data": {"value": "e30=", "signature": "c2ln"},
                                               "hash": {"skin": "abc"},
                                               "url": {"skin": "https://textures.minecraft.net/texture/abc"}}}}).encode()))
    put("fuzz_profile", "mineskin_400", with_selector(2, b"\x01\x90" + text(
        {"success": False, "errors": [{"code": "invalid_image", "message": "Invalid image"}]}).encode()))


def update_feed_seeds():
    put("fuzz_update_feed", "record", with_selector(0, text(
        {"version": "v0.3.0", "notes": "Fixes", "pub_date": "2026-11-02T10:00:00.5+01:00",
         "platforms": {"linux-x86_64-executable": {"url": "https://updates.example/tolvar-0.3.0", "signature": "dW50cnVzdGVk"},
                       "windows-x86_64": {"url": "https://updates.example/x.exe", "signature": ""}}})))
    put("fuzz_update_feed", "record_flat", with_selector(2, text(
        {"name": "0.2.9-beta.1+build.7", "url": "https://updates.example/t", "signature": "c2ln", "pub_date": None})))
    put("fuzz_update_feed", "release_list", with_selector(1, text(
        [{"version": "0.3.0", "notes": "New", "pub_date": "2026-11-02T10:00:00Z"}, {"version": "0.2.2"}])))


def minisign_seeds():
    # A fixed key pair (seed bytes 1..32), so the seeds stay the same on every run.
    from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
    from cryptography.hazmat.primitives import serialization
    secret = Ed25519PrivateKey.from_private_bytes(bytes(range(1, 33)))
    public = secret.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    key_id = bytes.fromhex("0123456789abcdef")
    key_line = base64.b64encode(b"Ed" + key_id + public).decode()
    pub_file = "untrusted comment: minisign public key 0123456789ABCDEF\n" + key_line + "\n"
    data = b"#!/bin/sh\necho tolvar\n"

    def signature(prehashed, trusted="timestamp:1700000000\tfile:tolvar"):
        message = hashlib.blake2b(data, digest_size=64).digest() if prehashed else data
        sig = secret.sign(message)
        global_sig = secret.sign(sig + trusted.encode())
        sig_text = ("untrusted comment: signature from minisign secret key\n" +
                    base64.b64encode((b"ED" if prehashed else b"Ed") + key_id + sig).decode() + "\n" +
                    "trusted comment: " + trusted + "\n" + base64.b64encode(global_sig).decode() + "\n")
        return base64.b64encode(sig_text.encode())

    put("fuzz_minisign", "pub_file", with_selector(0, pub_file))
    put("fuzz_minisign", "pub_base64", with_selector(0, base64.b64encode(pub_file.encode())))
    put("fuzz_minisign", "verify_prehashed", with_selector(1, key_line.encode() + b"\0" + signature(True) + b"\0" + data))
    put("fuzz_minisign", "verify_pure", with_selector(1, pub_file.encode() + b"\0" + signature(False) + b"\0" + data))
def read(*parts):
    with open(os.path.join(*parts), "rb") as f:
        return f.read()


def foreign_seeds():
    launchers = os.path.join(TEST_FIXTURES, "launchers")
    put("fuzz_foreign", "mmc_pack", b"\x00" + read(launchers, "multimc-instance", "mmc-pack.json"))
    put("fuzz_foreign", "mmc_pack_loaders", b"\x00" + json.dumps({"formatVersion": 1, "components": [
        {"uid": "net.minecraft", "cachedVersion": "1.20.1"},
        {"uid": "net.minecraftforge", "version": "47.2.0"},
        {"uid": "org.quiltmc.quilt-loader", "version": ""}]}).encode())
    put("fuzz_foreign", "instance_cfg", b"\x01" + read(launchers, "multimc-instance", "instance.cfg"))
    put("fuzz_foreign", "instance_cfg_crlf", b"\x01[General]\r\nname =  Fabric Pack \r\nname=second\r\n")
    profiles = {"profiles": {
        "a": {"name": "Fabric", "lastVersionId": "fabric", "type": "custom"},
        "b": {"name": " ", "lastVersionId": "1.20.1", "gameDir": "."},
        "c": {"lastVersionId": "1.20.1", "gameDir": "/"},
        "d": {"name": "Gone", "lastVersionId": "missing"}}, "version": 3}
    put("fuzz_foreign", "launcher_profiles", b"\x02" + json.dumps(profiles).encode())
    version = {"id": "fabric", "inheritsFrom": "1.20.1", "libraries": [
        {"name": "net.minecraftforge:forge:1.20.1-47.2.0"}, {"name": "net.fabricmc:fabric-loader:0.15.0:x"}]}
    put("fuzz_foreign", "launcher_profiles_version",
        b"\x02" + read(launchers, "dot-minecraft", "launcher_profiles.json") + b"\x00" + json.dumps(version).encode())
    put("fuzz_foreign", "launcher_profiles_real", b"\x02" + read(launchers, "launcher_profiles.json"))
    put("fuzz_foreign", "curseforge", b"\x03" + json.dumps({
        "name": "All the Mods 9", "gameVersion": "1.20.1",
        "baseModLoader": {"name": "forge-47.2.0", "minecraftVersion": "1.20.1", "forgeVersion": "47.2.0"},
        "installedAddons": [], "installPath": "C:\\\\Users\\\\x\\\\curseforge\\\\Instances\\\\ATM9"}).encode())
    put("fuzz_foreign", "curseforge_old", b"\x03" + json.dumps({
        "baseModLoader": {"minecraftVersion": "1.12.2", "name": None, "forgeVersion": "14.23.5.2860"}}).encode())


def loader_seeds():
    fabric = [{"loader": {"separator": ".", "build": 1, "maven": "net.fabricmc:fabric-loader:0.15.0",
                          "version": "0.15.0", "stable": True},
               "intermediary": {"maven": "net.fabricmc:intermediary:1.20.1", "version": "1.20.1", "stable": True},
               "launcherMeta": {"version": 1, "libraries": {"client": [], "common": [], "server": []}}},
              {"loader": {"version": "0.14.0-beta", "stable": False}}]
    put("fuzz_loaders", "fabric_list", b"\x00" + json.dumps(fabric).encode())
    quilt = [{"loader": {"separator": ".", "build": 3, "maven": "org.quiltmc:quilt-loader:0.26.0",
                         "version": "0.26.0"}}]
    put("fuzz_loaders", "quilt_list", b"\x01" + json.dumps(quilt).encode())
    promos = {"homepage": "https://files.minecraftforge.net/net/minecraftforge/forge/",
              "promos": {"1.20.1-latest": "47.2.20", "1.20.1-recommended": "47.2.0", "1.12.2-latest": "14.23.5.2860"}}
    put("fuzz_loaders", "promotions", b"\x02" + json.dumps(promos).encode())
    neo = {"isSnapshot": False, "versions": ["20.4.80-beta", "20.4.237", "20.4.9", "21.1.1", "20.4.4294967296"]}
    put("fuzz_loaders", "neoforge_versions", b"\x03" + json.dumps(neo).encode())
    profile = {"spec": 1, "profile": "forge", "json": "/version.json", "data": {"MAPPINGS": {"client": "x"}},
               "libraries": [
                   {"name": "de.oceanlabs.mcp:mcp_config:1.20.1@zip",
                    "downloads": {"artifact": {"url": "http://127.0.0.1/mcp.zip", "sha1": "aa", "size": 3}}},
                   {"name": "net.example:repo:2.0:natives", "url": "http://127.0.0.1/repo/"},
                   {"name": "net.example:evil:1.0",
                    "downloads": {"artifact": {"path": "..\\\\..\\\\evil.jar", "url": "http://127.0.0.1/e.jar"}}},
                   {"name": "net.example:native:1.0", "natives": {"linux": "natives-${arch}"},
                    "downloads": {"classifiers": {"natives-64": {"url": "http://127.0.0.1/n.jar"}}}}]}
    put("fuzz_loaders", "install_profile", b"\x04" + json.dumps(profile).encode())
    version = {"id": "1.20.1-forge-47.2.0", "inheritsFrom": "1.20.1", "type": "release",
               "mainClass": "cpw.mods.bootstraplauncher.BootstrapLauncher",
               "arguments": {"game": ["--launchTarget", "forgeclient",
                                      {"rules": [{"action": "allow", "os": {"name": "linux"}}],
                                       "value": ["--os", "linux"]}],
                             "jvm": ["-DignoreList=x"]},
               "libraries": [
                   {"name": "net.minecraftforge:forge:1.20.1-47.2.0",
                    "downloads": {"artifact": {"path": "net/minecraftforge/forge/1.20.1-47.2.0/forge.jar",
                                               "url": "", "sha1": "aa", "size": 5}}},
                   {"name": "org.apache.logging.log4j:log4j-api:2.19.0",
                    "downloads": {"artifact": {"url": "http://127.0.0.1/l.jar"}}},
                   {"name": "net.example:natives:1.0", "natives": {"linux": "natives-linux"},
                    "downloads": {"classifiers": {"natives-linux": {"url": "http://127.0.0.1/n.jar"}}}}]}
    put("fuzz_loaders", "installer_version", b"\x05" + json.dumps(version).encode())
    put("fuzz_loaders", "installer_version_legacy",
        b"\x05" + json.dumps({"id": "1.12.2-forge", "mainClass": "net.minecraft.launchwrapper.Launch",
                              "minecraftArguments": "--tweakClass net.minecraftforge.fml.common.launcher.FMLTweaker",
                              "libraries": [{"name": "net.minecraftforge:forge:1.12.2-14.23.5.2860",
                                             "url": "http://127.0.0.1/maven/"}]}).encode())


def crash_seeds():
    logs = os.path.join(REAL, "logs")
    put("fuzz_crash_log", "fabric_mod_missing", read(logs, "fabric-mod-missing.txt"))
    put("fuzz_crash_log", "too_old_java", read(logs, "too_old_java.txt"))
    put("fuzz_crash_log", "out_of_memory_head", read(logs, "out_of_memory.txt")[:6000])
    put("fuzz_crash_log", "patterns", "".join([
        "\t - Mod 'Foo Addon' (foo-addon) 1.0 requires version 2.0 or later of mod 'Foo' (foo), which is missing!\n",
        "\t - Mod 'Foo' (foo) 1.0 requires version >=17 of java, but only the wrong version is present: 8!\n",
        "\t - Mod 'Iris' (iris) 1.6.4 requires any version between 0.5.0 (inclusive) and 0.6.0 (exclusive) of mod "
        "'Sodium' (sodium), but only the wrong version is present: 0.4.10!\n",
        "\t - Mod 'Foo' (foo) 1.0 is incompatible with any version of mod 'Bar Mod' (bar), but it is present!\n",
        "Could not find required mod: foo-addon requires {foo @ [2.0,)}\n",
        "\tMod ID: 'forge', Requested by: 'foo', Expected range: '[47.1,)', Actual version: '[MISSING]'\n",
        "\tMod ID: 'bar_lib', Requested by: 'foo', Expected range: '[11,)', Actual version: '10.1'\n",
        "Mod ID: 'foo' from mod files: [foo-1.jar, foo-2.jar]\n",
        "(class file version 65.0), this version of the Java Runtime only recognizes class file versions up to 52.0\n",
        "Could not reserve enough space for 8388608KB object heap\njava.lang.OutOfMemoryError\n",
        "Mixin apply for mod sodium failed sodium.mixins.json:X from mod sodium failed injection check\n",
        "Could not execute entrypoint stage 'main' due to errors, provided by 'foo-addon'\n",
        "[main/ERROR]: Cool Mod (coolmod) has failed to load correctly\n",
        "#  EXCEPTION_ACCESS_VIOLATION (0xc0000005)\n# C  [nvoglv64.dll+0xd3b6f0]\n",
        "Caused by: java.util.zip.ZipException: error in opening zip file /home/u/.minecraft/mods/broken.jar\n",
        "Suspected Mods: \n\tFoo (foo), Version: 1.0\n\tMinecraft (minecraft), Version: 1.20.1\n\tBar (bar)\n\n",
        "Description: Rendering overlay\n\njava.lang.NullPointerException\n",
    ]))
    put("fuzz_crash_log", "report_paths",
        "#@!@# Game crashed! Crash report saved to: #@!@# ../outside.txt\n"
        "Crash report saved to: crash-reports/crash-2024-01-01_00.00.00-client.txt\n"
        "Crash report saved to: /etc/passwd.txt\n")


def discord_frame(op, body):
    raw = body if isinstance(body, bytes) else json.dumps(body).encode()
    return struct.pack("<II", op, len(raw)) + raw


def discord_seeds():
    ready = discord_frame(1, {"cmd": "DISPATCH", "evt": "READY", "data": {"v": 1, "user": {"id": "1"}}})
    put("fuzz_discord", "ready_then_frames", ready +
        discord_frame(1, {"cmd": "SET_ACTIVITY", "nonce": "n", "data": {}}) +
        discord_frame(3, b"ping") + discord_frame(4, b"") +
        discord_frame(1, {"cmd": "DISPATCH", "evt": "ACTIVITY_JOIN", "data": {"secret": "s"}}) +
        discord_frame(2, {"code": 1000, "message": "bye"}))
    put("fuzz_discord", "ready_then_bad", ready + discord_frame(1, b"[[[[") + discord_frame(9, b"{}"))
    put("fuzz_discord", "no_ready", discord_frame(1, {"cmd": "DISPATCH", "evt": "ERROR"}))


def options_seeds():
    put("fuzz_options", "real", read(REAL, "options", "options.txt"))
    put("fuzz_options", "quoted", 'version:3465\r\nresourcePacks:["vanilla","file/a, b.zip", "file/q\\"x\\\\.zip"]\r\n'
        'incompatibleResourcePacks:[]\r\nlang:en_us')
    put("fuzz_options", "bare", "resourcePacks:[vanilla, file/x.zip,,]\nresourcePacks:[second]\n")


def mod_meta_seeds():
    mods = os.path.join(REAL, "mods")
    put("fuzz_mod_meta", "fabric", b"\x00" + read(mods, "iris-fabric", "fabric.mod.json"))
    put("fuzz_mod_meta", "quilt", b"\x01" + read(mods, "axolotlclient-quilt", "quilt.mod.json"))
    put("fuzz_mod_meta", "forge_toml", b"\x02" + read(mods, "mekanism-forge", "META-INF", "mods.toml"))
    put("fuzz_mod_meta", "neoforge_toml",
        b"\x03" + read(mods, "mekanism-neoforge", "META-INF", "neoforge.mods.toml"))
    put("fuzz_mod_meta", "fabric_provides", b"\x00\xef\xbb\xbf" + json.dumps(
        {"id": "Sodium_Extra", "provides": ["sodium-extra", 5, "SODIUM_EXTRA"]}).encode())
    put("fuzz_mod_meta", "whole_jar", b"\x80" + read(TEST_FIXTURES, "content", "sodium-0.5.8.jar"))


def snapshot_seeds():
    def archive(entries, zip64=False):
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
            for name, data in entries:
                info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
                with z.open(info, "w", force_zip64=zip64) as f:
                    f.write(data)
        return buf.getvalue()

    put("fuzz_snapshot", "game", archive([("options.txt", b"version:3465\n"), ("mods/", b""),
                                          ("mods/a.jar", b"PK"), ("config/x.toml", b"a=1\n"),
                                          ("saves/World/level.dat", b"replaced?")]))
    put("fuzz_snapshot", "hostile", archive([("../escape.txt", b"no"), ("/abs.txt", b"no"),
                                             ("a\\..\\..\\b.txt", b"no"), ("SAVES/x", b"no"),
                                             ("file", b"f"), ("file/inner", b"conflict")]))
    put("fuzz_snapshot", "zip64", archive([("options.txt", b"version:1\n")], zip64=True))


def png_seeds():
    def png(width, height):
        ihdr = struct.pack(">II", width, height) + b"\x08\x06\x00\x00\x00"
        return b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + ihdr + b"\x00\x00\x00\x00"

    put("fuzz_png", "icon", read(TEST_FIXTURES, "content", "icon.png"))
    put("fuzz_png", "skin", png(64, 64))
    put("fuzz_png", "skin_legacy", png(64, 32))
    put("fuzz_png", "jpeg", b"\xff\xd8\xff\xe0\x00\x10JFIF\x00")
    put("fuzz_png", "gif_webp", b"GIF89a\x01\x00\x01\x00")
    put("fuzz_png", "webp", b"RIFF\x0c\x00\x00\x00WEBPVP8 ")


def proc_seeds():
    put("fuzz_proc_text", "java17", b"\x00" + b'openjdk version "17.0.9" 2023-10-17\n'
        b"OpenJDK Runtime Environment (build 17.0.9+9-Debian-1deb12u1)\n"
        b"OpenJDK 64-Bit Server VM (build 17.0.9+9-Debian-1deb12u1, mixed mode, sharing)\n")
    put("fuzz_proc_text", "java8_notice", b"\x00Picked up JAVA_TOOL_OPTIONS: -Dfile.encoding=UTF8\r\n"
        b'java version "1.8.0_241"\r\nJava(TM) SE Runtime Environment (build 1.8.0_241-b07)\r\n')
    put("fuzz_proc_text", "mountinfo", b"\x01"
        b"22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro\n"
        b"25 22 0:22 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
        b"40 22 8:17 / /media/My\\040Games\\134x rw,relatime shared:20 - vfat /dev/sdb1 rw\n"
        b"41 22 0:40 / /run/user/1000 rw - tmpfs tmpfs rw,size=1620000k\n")
    put("fuzz_proc_text", "meminfo", b"\x02"
        b"MemTotal:       16301820 kB\nMemFree:         1520404 kB\nMemAvailable:    9874320 kB\n"
        b"Buffers:          512340 kB\nSwapTotal:       2097148 kB\n")


def instances_seeds():
    full = {"id": "6b1f0c3e-2f7a-4d8e-9a51-0c6f1e2d3b4a", "name": "Bench World", "minecraft_version": "1.20.1",
            "loader": "fabric", "loader_version": "0.15.11", "game_dir": "/home/p/.local/share/x/instances/Bench",
            "java_path": "/usr/lib/jvm/java-17/bin/java", "java_args": "-XX:+UseG1GC", "memory_mb": 4096,
            "window_width": 1280, "window_height": 720, "icon": "grass", "created_at": 1700000000,
            "last_played": 1700003600, "total_playtime_secs": 3600, "imported": False,
            "modpack_source": "modrinth", "modpack_project_id": "1KVo5zza", "modpack_version_id": "abc",
            "auto_update_content": True, "group": "Modded", "notes": "n\u00f6tes \U0001F332",
            "pre_launch_command": "echo $INST_NAME", "post_exit_command": None, "favorite": True}
    minimal = {"id": "a", "name": "Solo", "minecraft_version": "b1.7.3", "loader": "vanilla", "game_dir": "/g"}
    put("fuzz_instances", "full", text([full]))
    put("fuzz_instances", "minimal", text([minimal]))
    put("fuzz_instances", "variant_object", text([dict(minimal, loader={"neoforge": None}, extra={"k": [1]})]))
    put("fuzz_instances", "two", text([full, dict(minimal, id="b", memory_mb=None, favorite=None)]))
    put("fuzz_instances", "empty", "[]")


def tokens(doc):
    # json.dumps(indent=2) lays a record out as the launcher's dump_pretty does; "@i0" and the like are the
    # harnesses' placeholders for a file's identity, written bare where the launcher writes the number.
    out = json.dumps(doc, indent=2, ensure_ascii=False)
    for kind in "dism":
        for k in range(10):
            out = out.replace(f'"@{kind}{k}"', f"@{kind}{k}")
    return out


def restore_journal_seeds():
    # As swap_in_snapshot writes it: the version stored after the mark, the unpack folder's entries (tokens
    # 0-2) and the mark. The first byte is the moment the kill left.
    version = {"instance_id": "restored", "minecraft_version": "1.20.1", "loader": "fabric",
               "loader_version": "0.15.11"}
    incoming = [{"device": f"@d{k}", "inode": f"@i{k}"} for k in range(3)]

    def journal(in_place, v=version):
        return tokens({"version": v, "incoming": incoming, "in_place": in_place})

    put("fuzz_restore_journal", "written", with_selector(0, journal(False)))
    put("fuzz_restore_journal", "old_aside", with_selector(1, journal(False)))
    put("fuzz_restore_journal", "new_coming", with_selector(2, journal(False)))
    put("fuzz_restore_journal", "in_place", with_selector(3, journal(True)))
    put("fuzz_restore_journal", "in_place_not_stored",
        with_selector(3, journal(True, dict(version, loader_version=None))))
    put("fuzz_restore_journal", "finishing", with_selector(4, journal(True)))
    put("fuzz_restore_journal", "finishing_no_version", with_selector(4, journal(True, None)))
    put("fuzz_restore_journal", "finishing_changed_since",
        with_selector(4, journal(True, dict(version, loader="quilt"))))


def unfinished_records_seeds():
    # A copy's record as UnfinishedCopy writes it at each moment (the low bit of the first byte clear, the
    # moment above it), and an export's (the bit set): the path of its private folder.
    record = "3f1c2d4e-5a6b-4c7d-8e9f-0a1b2c3d4e5f"
    placed = {"instance_id": "copied", "target": "@b/data/instances/Copy", "device": "@d0", "inode": "@i0"}
    put("fuzz_unfinished_records", "copying", with_selector(0, tokens({"instance_id": "copied"})))
    put("fuzz_unfinished_records", "claimed", with_selector(1 << 1, tokens(placed)))
    put("fuzz_unfinished_records", "placed", with_selector(2 << 1, tokens(placed)))
    put("fuzz_unfinished_records", "placed_and_stored",
        with_selector(2 << 1, tokens(dict(placed, instance_id="stored"))))
    put("fuzz_unfinished_records", "export", with_selector(1, f"@b/exports/.pack.zip.{record}.tmp"))
    # Records naming what no copy of the launcher is: folders outside the instances folder, that folder
    # itself, and a stored instance's folder.
    for name, k, target in [("outside_full", 2, "@b/outside/Full"), ("outside_empty", 4, "@b/outside/Empty"),
                            ("instances_folder", 5, "@b/data/instances"), ("stored_folder", 1, "@b/data/instances/World")]:
        put("fuzz_unfinished_records", name,
            with_selector(2 << 1, tokens(dict(placed, target=target, device=f"@d{k}", inode=f"@i{k}"))))


def installed_mod(n, file_name, project_type="mod", enabled=True, world=None, project=None):
    # The 19 keys of a stored record, in the launcher's order.
    return {"id": f"00000000-0000-4000-8000-00000000000{n}", "project_id": project or "p-" + file_name,
            "version_id": "v1", "source": "modrinth", "project_type": project_type, "name": file_name,
            "version_number": "1.0", "loader": "fabric", "minecraft_version": "1.20.1", "author": "",
            "description": "", "icon_url": None, "file_name": file_name, "enabled": enabled,
            "installed_at": 1700000000, "dependencies": [], "sha1": "a" * 40, "world": world,
            "from_modpack": False}


def content_intent_seeds():
    # The intents as content_intent.cpp writes them (first byte 0), a pack's staging journal (1) and the
    # records file (2), naming the harness's files by their tokens: 0 mods/sodium.jar, 1 the resource pack,
    # 2 the disabled jar, 4 and 5 the staged files.
    def file_id(k):
        return {"device": f"@d{k}", "inode": f"@i{k}", "size": f"@s{k}", "mtime_ns": f"@m{k}"}

    sodium = installed_mod(1, "sodium.jar")
    pack = installed_mod(2, "pack.zip", "resourcepack")
    off = installed_mod(3, "off.jar", enabled=False)
    staged_mod = ".11111111-1111-4111-8111-111111111111.part"
    staged_pack = ".22222222-2222-4222-8222-222222222222.part"

    def install(record, file, replaced=None, replaced_file=None, staged=staged_mod):
        return tokens({"operation": "install", "record": record, "file": file, "staged": staged,
                       "replaced": replaced, "replaced_file": replaced_file})

    put("fuzz_content_intent", "install_in_place",
        with_selector(0, install(dict(sodium, version_id="v2"), file_id(0), sodium, file_id(0))))
    put("fuzz_content_intent", "install_replacing_disabled",
        with_selector(0, install(dict(sodium, project_id="p-off.jar", id=off["id"]), file_id(0), off, file_id(2))))
    put("fuzz_content_intent", "install_staged",
        with_selector(0, install(installed_mod(5, "new.jar"), file_id(4))))
    put("fuzz_content_intent", "install_pack_staged",
        with_selector(0, install(installed_mod(6, "new.zip", "resourcepack"), file_id(5), pack, file_id(1),
                                 staged_pack)))
    put("fuzz_content_intent", "uninstall", with_selector(0, tokens(
        {"operation": "uninstall", "record": pack, "file": file_id(1), "staged": "", "replaced": None,
         "replaced_file": None})))
    put("fuzz_content_intent", "pack", with_selector(0, tokens({"operation": "pack", "files": [
        {"staged": "mods/" + staged_mod, "target": "mods/new.jar", "file": file_id(4),
         "record": dict(installed_mod(5, "new.jar", project="p-sodium.jar"), from_modpack=True),
         "superseded": [{"record": sodium, "file": file_id(0)}]},
        {"staged": "resourcepacks/" + staged_pack, "target": "resourcepacks/pack.zip", "file": file_id(1),
         "record": dict(pack, version_id="v2", from_modpack=True), "superseded": []},
        {"staged": "config/.33333333-3333-4333-8333-333333333333.part", "target": "config/x.toml", "file": None,
         "record": None, "superseded": []},
        {"staged": "shared/.33333333-3333-4333-8333-333333333333.part", "target": "shared/other.jar",
         "file": file_id(9), "record": None, "superseded": []}]})))
    put("fuzz_content_intent", "staging", with_selector(1, tokens(
        {"since_ns": 0, "folders": ["../outside", "mods", "resourcepacks", "shared"]})))
    put("fuzz_content_intent", "records_turned", with_selector(2, tokens(
        [dict(sodium, enabled=False), dict(pack, enabled=False), dict(off, enabled=True),
         installed_mod(4, "dp.zip", "datapack", world="W")])))


if __name__ == "__main__":
    json_seeds()
    args_seeds()
    version_seeds()
    nbt_seeds()
    zip_seeds()
    tar_seeds()
    modrinth_seeds()
    curseforge_seeds()
    mrpack_seeds()
    server_ping_seeds()
    level_dat_seeds()
    join_link_seeds()
    asset_index_seeds()
    profile_seeds()
    update_feed_seeds()
    minisign_seeds()
    foreign_seeds()
    loader_seeds()
    crash_seeds()
    discord_seeds()
    options_seeds()
    mod_meta_seeds()
    snapshot_seeds()
    png_seeds()
    proc_seeds()
    instances_seeds()
    restore_journal_seeds()
    unfinished_records_seeds()
    content_intent_seeds()
