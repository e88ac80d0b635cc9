#!/usr/bin/env python3
"""Writes the seed corpus under fuzz/seeds/ (committed; run again only to change the seeds)."""
import io
import json
import os
import struct
import tarfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SEEDS = os.path.join(HERE, "seeds")
FIXTURES = os.path.join(HERE, "..", "tests", "fixtures", "minecraft", "versions")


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


if __name__ == "__main__":
    json_seeds()
    args_seeds()
    version_seeds()
    nbt_seeds()
    zip_seeds()
    tar_seeds()
