// The server list and the server list ping of tolvar-devhost checked against independent implementations:
// npm prismarine-nbt reads and writes servers.dat beside us, and npm minecraft-protocol's createServer is the
// game server that answers our ping. Everything stays on 127.0.0.1: every endpoint points at a closed loopback
// port, and the featured server at the minecraft-protocol server.
// Environment: TOLVAR_DEVHOST (the executable).
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import mc from "minecraft-protocol";
import nbt from "prismarine-nbt";
import { closedPort, endpointsWith, startDevhost } from "../e2e/support/harness.mjs";

describe("server list and ping beside independent implementations", () => {
  let temp;
  let devhost;
  let game;
  let gamePort;

  const invoke = (cmd, args) => devhost.invoke(cmd, args);

  before(async () => {
    temp = mkdtempSync(join(tmpdir(), "tolvar-interop-"));
    game = mc.createServer({
      host: "127.0.0.1",
      port: 0,
      "online-mode": false,
      motd: "Interop \u00a7aserver",
      maxPlayers: 17,
      version: "1.21.1",
    });
    await new Promise((resolve) => game.on("listening", resolve));
    gamePort = game.socketServer.address().port;

    devhost = await startDevhost(join(temp, "home"), await endpointsWith({ featured_server: `127.0.0.1:${gamePort}` }));
  });

  after(() => {
    devhost?.child.kill("SIGTERM");
    game?.close();
    if (temp) rmSync(temp, { recursive: true, force: true });
  });

  // Texts stay within what plain UTF-8 and the game's modified UTF-8 write alike: prismarine-nbt writes plain
  // UTF-8, so a NUL or a character above U+FFFF would differ from the game's bytes.
  it("reads a file prismarine-nbt wrote and writes one it reads, unknown tags kept", async () => {
    const dir = join(temp, "game");
    mkdirSync(dir, { recursive: true });
    const file = join(dir, "servers.dat");
    const written = nbt.comp({
      servers: nbt.list(
        nbt.comp([
          { name: nbt.string("Alpha"), ip: nbt.string("Alpha.Example:25565"), icon: nbt.string("AAAA"),
            acceptTextures: nbt.int(1), hidden: nbt.byte(0) },
          { name: nbt.string("Béta ✓"), ip: nbt.string("beta.example") },
        ]),
      ),
    }, "");
    writeFileSync(file, nbt.writeUncompressed(written, "big"));
    const instance = await invoke("create_instance", {
      request: { name: "Interop", minecraft_version: "1.21.1", loader: "vanilla", loader_version: null,
                 java_path: null, existing_game_dir: dir },
    });

    assert.deepEqual(await invoke("list_servers", { instanceId: instance.id }), [
      { index: 0, name: "Alpha", address: "Alpha.Example:25565", icon_base64: "AAAA" },
      { index: 1, name: "Béta ✓", address: "beta.example", icon_base64: null },
    ]);
    await invoke("update_server", { instanceId: instance.id, index: 0, name: " Alpha 2 ", address: "alpha.example:25565" });
    await invoke("add_server", { instanceId: instance.id, name: "Gamma", address: "gamma.example" });

    const { parsed } = await nbt.parse(readFileSync(file), "big");
    const servers = nbt.simplify(parsed).servers;
    assert.deepEqual(servers, [
      { name: "Alpha 2", ip: "alpha.example:25565", icon: "AAAA", acceptTextures: 1, hidden: 0 },
      { name: "Béta ✓", ip: "beta.example" },
      { name: "Gamma", ip: "gamma.example" },
    ]);
    assert.equal(parsed.value.servers.value.value[0].acceptTextures.type, "byte");

    for (let i = 0; i < 3; i++) await invoke("remove_server", { instanceId: instance.id, index: 0 });
    const empty = readFileSync(file);
    assert.equal(empty.length, 19);
    assert.deepEqual(nbt.simplify((await nbt.parse(empty, "big")).parsed), { servers: [] });
  });

  it("pings the featured server, a real minecraft-protocol server", async () => {
    const instance = await invoke("create_instance", {
      request: { name: "Featured", minecraft_version: "1.21.1", loader: "vanilla", loader_version: null,
                 java_path: null, existing_game_dir: null },
    });
    const [featured] = await invoke("list_servers", { instanceId: instance.id });
    assert.equal(featured.name, "Tolvar World");
    assert.equal(featured.address, `127.0.0.1:${gamePort}`);

    const result = await invoke("ping_server_address", { address: featured.address });
    assert.equal(result.online, true, result.error);
    assert.equal(result.players_online, 0);
    assert.equal(result.players_max, 17);
    assert.equal(result.version_name, "1.21.1");
    assert.equal(result.motd, "Interop \u00a7aserver");
    assert.equal(typeof result.latency_ms, "number");
    assert.equal(result.error, null);

    const dead = await invoke("ping_server_address", { address: `127.0.0.1:${await closedPort()}` });
    assert.equal(dead.online, false);
    assert.match(dead.error, /refused/);
  });
});
