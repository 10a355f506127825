// The pages as people see them: content sealed with a password opens in the page with it, and
// both pages are photographed at a phone's size and a laptop's (into the build folder).
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { CLI, SHOTS, cleanUp, launch, openPage, randomFile, startCli, tempDir } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { cleanUp(); await browser.close(); });

const SIZES = [{ width: 390, height: 844 }, { width: 1280, height: 800 }];

function cli(args, env = {}) {
  const r = spawnSync(CLI, args, { env: { ...process.env, ...env }, encoding: "utf8" });
  assert.equal(r.status, 0, r.stderr);
}

test("content sealed with a password opens in the page with that password only", async () => {
  const dir = tempDir("sealed");
  const pack = path.join(dir, "note.qmpk"), sealed = path.join(dir, "note.sealed");
  cli(["pack", "--text", "The plan: meet at the north gate at seven.", "-o", pack]);
  cli(["seal", pack, "-o", sealed], { QUILLMERE_PASSWORD: "correct horse" });
  const send = startCli(["send", "--browser", "--bind", "127.0.0.1", sealed]);
  const { page } = await openPage(browser, await send.link);
  await page.waitForSelector("#password-box:not([hidden])");
  assert.equal(await page.isHidden("#save-all"), true);
  await page.fill("#password", "wrong horse");
  await page.click("#open");
  await page.waitForSelector("#error:not([hidden])", { timeout: 60000 });
  assert.equal(await page.textContent("#error"), "Wrong password.");
  await page.fill("#password", "correct horse");
  await page.click("#open");
  await page.waitForSelector("#text-box:not([hidden])", { timeout: 60000 });
  assert.equal(await page.textContent("#text"), "The plan: meet at the north gate at seven.");
  const end = await send.exit;
  assert.equal(end.code, 0, end.err);
});

test("both pages at 390 x 844 and 1280 x 800", async () => {
  fs.mkdirSync(SHOTS, { recursive: true });
  const dir = tempDir("shots");
  const root = path.join(dir, "Holiday photos");
  randomFile(path.join(root, "IMG_2041.jpg"), 2400000);
  randomFile(path.join(root, "IMG_2042.jpg"), 1900000);
  randomFile(path.join(root, "videos/beach.mp4"), 5200000);
  const send = startCli(["send", "--browser", "--bind", "127.0.0.1", root]);
  const receive = startCli(["receive", "--browser", "--bind", "127.0.0.1", "-d", path.join(dir, "in")]);
  const [down, up] = [await send.link, await receive.link];
  for (const viewport of SIZES) {
    const tag = viewport.width + "x" + viewport.height;
    let { page, context } = await openPage(browser, down, viewport);
    await page.waitForSelector("#save-zip:not([hidden])");
    await page.screenshot({ path: path.join(SHOTS, `download-${tag}.png`) });
    await fitsOnScreen(page, viewport, "#save-zip");
    await context.close();
    ({ page, context } = await openPage(browser, up, viewport));
    await page.waitForSelector("#upload:not([hidden])");
    await page.setInputFiles("#pick", [
      { name: "IMG_5512.HEIC", mimeType: "image/heic", buffer: Buffer.alloc(3100000) },
      { name: "boarding pass.pdf", mimeType: "application/pdf", buffer: Buffer.alloc(180000) },
    ]);
    await page.fill("#message", "Gate B12, seat 14C");
    await page.screenshot({ path: path.join(SHOTS, `upload-${tag}.png`) });
    await fitsOnScreen(page, viewport, "#send");
    await context.close();
  }
  for (const p of [send, receive]) p.child.kill("SIGINT");
  await Promise.all([send.exit, receive.exit]);
});

// Nothing wider than the screen, and the main button on the first screen, within a thumb's reach.
async function fitsOnScreen(page, viewport, button) {
  const m = await page.evaluate((sel) => {
    const r = document.querySelector(sel).getBoundingClientRect();
    return { wide: document.documentElement.scrollWidth, bottom: r.bottom, height: r.height };
  }, button);
  assert.ok(m.wide <= viewport.width, `wider than the screen: ${m.wide}`);
  assert.ok(m.bottom <= viewport.height && m.height >= 44, `${button}: ${JSON.stringify(m)}`);
}
