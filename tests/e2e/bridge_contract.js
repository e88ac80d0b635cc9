// The page-bridge contract, run inside a page of the site over whichever transport it uses (the devhost in
// Chromium, WebKit script messages in the window). This file is one async function expression: evaluate
// `(<file text>)(<JSON array of the native command names>)` in the page's main world (from outside the page, so
// the documents' script policy does not apply) and await the promise. It answers
// {transport, results: [{name, ok, detail}]}; a check whose command is not built yet answers ok with a detail starting "skipped".
async (nativeCommands) => {
  const host = window.__TOLVAR__;
  const api = window.__TOLVAR_API__;
  const has = (name) => nativeCommands.includes(name);
  const results = [];

  async function check(name, body) {
    try {
      const detail = await body();
      results.push({ name, ok: true, detail: detail ?? "" });
    } catch (e) {
      results.push({ name, ok: false, detail: e instanceof Error ? e.message : JSON.stringify(e) });
    }
  }
  function expect(condition, text) {
    if (!condition) throw new Error(text);
  }
  async function rejection(promise) {
    try {
      const value = await promise;
      throw new Error(`resolved with ${JSON.stringify(value)}`);
    } catch (e) {
      return e;
    }
  }
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  await check("an unknown command rejects with the dispatcher's plain text", async () => {
    const e = await rejection(host.invoke("tolvar_no_such_command", {}));
    expect(e === "Command tolvar_no_such_command not found", `got ${JSON.stringify(e)}`);
  });

  await check("a name differing only in case or blanks is unknown", async () => {
    for (const name of ["LIST_ACCOUNTS", " list_accounts", "list_account"]) {
      const e = await rejection(host.invoke(name, {}));
      expect(e === `Command ${name} not found`, `${name}: got ${JSON.stringify(e)}`);
    }
  });

  await check("a rejection of the call itself becomes the fallback TolvarApiError", async () => {
    if (!has("login_offline")) return "skipped";
    const e = await rejection(api.auth.loginOffline());
    expect(e instanceof Error && e.name === "TolvarApiError", `not a TolvarApiError: ${e}`);
    expect(e.message === "Something went wrong.", `message ${e.message}`);
    expect(e.technical.startsWith("invalid args `username`"), `technical ${e.technical}`);
    expect(e.retryable === false, "retryable");
  });

  await check("a command error keeps its message, technical text and retryable flag", async () => {
    if (!has("login_offline")) return "skipped";
    const e = await rejection(api.auth.loginOffline("a_name_far_longer_than_sixteen"));
    expect(e.name === "TolvarApiError", `not a TolvarApiError: ${e}`);
    expect(e.message !== "Something went wrong." && e.message.length > 0, `message ${e.message}`);
    expect(typeof e.technical === "string", "technical");
    expect(e.retryable === false, "retryable");
  });

  await check("a result arrives as the command's JSON", async () => {
    if (!has("login_offline") || !has("list_accounts")) return "skipped";
    const session = await api.auth.loginOffline("Contract_1");
    expect(session && session.profile && session.profile.name === "Contract_1", JSON.stringify(session));
    const accounts = await api.auth.listAccounts();
    expect(JSON.stringify(accounts).includes("Contract_1"), JSON.stringify(accounts));
  });

  await check("calls made together are all answered", async () => {
    const names = Array.from({ length: 8 }, (_, i) => `tolvar_parallel_${i}`);
    const answers = await Promise.all(names.map((n) => rejection(host.invoke(n, {}))));
    expect(answers.every((a, i) => a === `Command ${names[i]} not found`), JSON.stringify(answers));
  });

  await check("a native event reaches its listener until it unlistens", async () => {
    // Going always-offline emits "network://status" only when the state was not offline already.
    if (!has("set_offline_mode") || !has("get_network_status")) return "skipped";
    let status = await api.network.getStatus();
    for (let i = 0; i < 200 && status.state === "connecting"; ++i) {
      await sleep(50);
      status = await api.network.getStatus();
    }
    if (status.state === "offline") return "skipped: already offline";
    const seen = [];
    const unlisten = await host.listen("network://status", (e) => seen.push(e.payload));
    await api.settings.setOfflineMode("alwaysoffline");
    for (let i = 0; i < 200 && !seen.some((p) => p && p.state === "offline"); ++i) await sleep(50);
    expect(seen.some((p) => p.state === "offline"), `events: ${JSON.stringify(seen)}`);
    unlisten();
    const count = seen.length;
    await api.settings.setOfflineMode("automatic");
    await sleep(300);
    expect(seen.length === count, "an event arrived after unlisten");
  });

  await check("the host answers the application and system facts", async () => {
    const version = await host.app.getVersion();
    expect(/^\d+\.\d+\.\d+/.test(version), `version ${version}`);
    const platform = await host.os.platform();
    expect(platform === "linux", `platform ${platform}`);
  });

  await check("local files become site addresses", async () => {
    const url = host.convertFileSrc("/home/a b/shot.png");
    expect(url.startsWith("/__tolvar/asset?path=%2Fhome%2Fa%20b%2Fshot.png"), url);
  });

  return { transport: host.transport, results };
}
