// Theme effects, the skins page and the overlay slider in headless Chromium against tolvar-devhost. Reports:
// per signature theme, 5 s idle on the home page: animation-frame and timer callbacks, main-thread busy share;
// 20 visits to /skin/: live WebGL contexts and the JS heap after the first and the last visit, then the heap over
// 20 more; a 100-step drag of the overlay slider: native calls. Prints the figures and the targets; judges none
// (exit 0).
// Environment: TOLVAR_DEVHOST, TOLVAR_WEB_DIR, TOLVAR_CHROMIUM; EFFECTS_BENCH_THEMES (how many of the themes,
// default all), EFFECTS_BENCH_IDLE_MS (default 5000) and EFFECTS_BENCH_VISITS (default 20) make a shorter run.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { endpointsWith, launchBrowser, openPage, startDevhost } from "../../tests/e2e/support/harness.mjs";

const ALL_THEMES = ["tolvar", "minimal", "minecraft", "sakura", "candy", "snowfall", "inferno", "abyss", "galaxy", "pride", "poop"];
const SIGNATURE_THEMES = ALL_THEMES.slice(0, Number(process.env.EFFECTS_BENCH_THEMES ?? ALL_THEMES.length));
const IDLE_MS = Number(process.env.EFFECTS_BENCH_IDLE_MS ?? 5000);
const VISITS = Number(process.env.EFFECTS_BENCH_VISITS ?? 20);

// Counts every animation-frame and timer callback the page runs, and WebGL contexts made and lost.
const COUNTERS = () => {
  const c = (window.__bench = { frames: 0, timers: 0, contexts: 0, lost: 0 });
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (fn) => raf((t) => (c.frames++, fn(t)));
  for (const name of ["setTimeout", "setInterval"]) {
    const original = window[name].bind(window);
    window[name] = (fn, ms, ...rest) => original(typeof fn === "function" ? (...a) => (c.timers++, fn(...a)) : fn, ms, ...rest);
  }
  const getContext = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
    const ctx = getContext.call(this, kind, ...rest);
    if (ctx && /webgl/.test(kind) && !this.__counted) {
      this.__counted = true;
      c.contexts++;
      this.addEventListener("webglcontextlost", () => c.lost++);
    }
    return ctx;
  };
};

const temp = mkdtempSync(join(tmpdir(), "tolvar-effects-bench-"));
const report = [];
// Everything started is stopped in the finally, also when a later start or step fails.
let devhost;
let context;
try {
  devhost = await startDevhost(join(temp, "home"), await endpointsWith());
  await devhost.invoke("login_offline", { username: "Bench" });
  ({ context } = await launchBrowser(join(temp, "profile"), devhost.origin));
  await context.addInitScript(COUNTERS);

  // Idle per theme.
  for (const theme of SIGNATURE_THEMES) {
    const { page } = await openPage(context, devhost, "/");
    await page.evaluate((t) => {
      localStorage.setItem("tolvar:themePreset", t);
      localStorage.setItem("tolvar:themeEffects", "on");
    }, theme);
    await page.reload();
    await page.waitForFunction(() => window.__TOLVAR_API__ !== undefined);
    await page.waitForTimeout(1000);
    const cdp = await context.newCDPSession(page);
    await cdp.send("Performance.enable");
    const task = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "TaskDuration").value;
    const before = await page.evaluate(() => ({ ...window.__bench }));
    const t0 = await task();
    await page.waitForTimeout(IDLE_MS);
    const after = await page.evaluate(() => ({ ...window.__bench }));
    const busy = ((await task()) - t0) / (IDLE_MS / 1000);
    report.push(
      `${theme.padEnd(10)} frames ${after.frames - before.frames}, timers ${after.timers - before.timers}, ` +
        `main thread busy ${(busy * 100).toFixed(1)} % (target: no callbacks from the effect layers, under 5 %)`,
    );
    await page.close();
  }

  // 20 visits to /skin/ by client-side navigation.
  {
    const { page } = await openPage(context, devhost, "/");
    const cdp = await context.newCDPSession(page);
    const heap = async () => {
      await cdp.send("HeapProfiler.collectGarbage");
      return (await cdp.send("Runtime.getHeapUsage")).usedSize;
    };
    const visits = async (n, afterFirst) => {
      for (let i = 0; i < n; i++) {
        await page.locator('a[href="/skin"], a[href="/skin/"]').first().click();
        await page.getByTestId("skin-preview").waitFor();
        await page.waitForTimeout(300);
        await page.locator('a[href="/"]').first().click();
        await page.getByTestId("skin-preview").waitFor({ state: "detached" });
        if (i === 0) await afterFirst?.();
      }
    };
    const growth = (from, to) =>
      `${(from / 1e6).toFixed(1)} MB → ${(to / 1e6).toFixed(1)} MB, ${(((to - from) / from) * 100).toFixed(1)} %`;
    let first = 0;
    await visits(VISITS, async () => (first = await heap()));
    const last = await heap();
    const c = await page.evaluate(() => ({ ...window.__bench }));
    report.push(
      `/skin/ x${VISITS}: WebGL contexts made ${c.contexts}, lost ${c.lost}, live ${c.contexts - c.lost} (target at most 1); ` +
        `heap ${growth(first, last)} (target within 10 %)`,
    );
    // The same again from a warm page: the first visits also grow the heap by the code the engine compiles
    // as the page warms up, which levels off; what leaks keeps growing visit after visit.
    await visits(VISITS);
    report.push(`/skin/ next ${VISITS} visits: heap ${growth(last, await heap())}`);
    await page.close();
  }

  // A 100-step drag of the overlay slider.
  {
    const { page } = await openPage(context, devhost, "/settings/");
    let calls = 0;
    page.on("request", (r) => {
      if (r.url().includes("/__tolvar/invoke") && (r.postData() ?? "").includes("set_background_overlay_opacity")) calls++;
    });
    await page.getByRole("navigation", { name: "Settings categories" }).getByRole("button", { name: "Appearance" }).click();
    const slider = page.getByRole("slider", { name: "Overlay strength" });
    await slider.waitFor();
    // A quick drag: 100 value steps 3 ms apart, then the release.
    await slider.evaluate(async (el) => {
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      el.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
      for (let v = 1; v <= 100; v++) {
        setValue.call(el, String(v));
        el.dispatchEvent(new Event("input", { bubbles: true }));
        await new Promise((r) => setTimeout(r, 3));
      }
      el.dispatchEvent(new PointerEvent("pointerup", { bubbles: true }));
    });
    await page.waitForTimeout(1000);
    report.push(`slider drag of 100 steps: ${calls} native calls (target at most 3)`);
    await page.close();
  }
} finally {
  await context?.close();
  await devhost?.stop();
  rmSync(temp, { recursive: true, force: true });
}
console.log(report.join("\n"));
