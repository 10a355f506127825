// receive --browser: a real browser picks files and types a text, seals and uploads them; they
// arrive whole below the folder, under names cleaned and never replacing a file.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { cleanUp, launch, openPage, proxy, startCli, tempDir, via } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { cleanUp(); await browser.close(); });

const receive = (dir, env) => startCli(["receive", "--browser", "--bind", "127.0.0.1", "-d", dir], env);

test("three files and a typed text arrive on the computer", async () => {
  const dir = tempDir("upload");
  const inbox = path.join(dir, "inbox");
  fs.mkdirSync(inbox);
  fs.writeFileSync(path.join(inbox, "notes.txt"), "already here");
  const files = [
    { name: "IMG_0001.jpg", mimeType: "image/jpeg", buffer: crypto.randomBytes(3 * 65536 + 5) },
    { name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("from the phone\n") },
    { name: "..\\..\\evil:name.bin", mimeType: "application/octet-stream", buffer: Buffer.alloc(0) },
  ];
  const cli = receive(inbox);
  const { page, errors } = await openPage(browser, await cli.link);
  await page.waitForSelector("#upload:not([hidden])");
  await page.setInputFiles("#pick", files);
  await page.fill("#message", "Meet at 7 — ünïcode ok");
  await page.click("#send");
  await page.waitForSelector("#status:not([hidden])", { timeout: 60000 });
  const end = await cli.exit;
  assert.equal(end.code, 0, end.err);
  assert.deepEqual(errors, []);
  assert.deepEqual(fs.readFileSync(path.join(inbox, "IMG_0001.jpg")), files[0].buffer);
  assert.equal(fs.readFileSync(path.join(inbox, "notes.txt"), "utf8"), "already here");
  assert.equal(fs.readFileSync(path.join(inbox, "notes (2).txt"), "utf8"), "from the phone\n");
  assert.equal(fs.readFileSync(path.join(inbox, "evil_name.bin")).length, 0);
  assert.equal(fs.readFileSync(path.join(inbox, "message.txt"), "utf8"), "Meet at 7 — ünïcode ok");
  // Nothing else, and no temporary file left behind.
  assert.deepEqual(fs.readdirSync(inbox).sort(),
    ["IMG_0001.jpg", "evil_name.bin", "message.txt", "notes (2).txt", "notes.txt"]);
  assert.match(end.out, /Received 4 items into/);
  assert.match(end.err, /notes\.txt -> notes \(2\)\.txt/);
});

test("an upload cut off in the middle goes on from the last whole chunk", async () => {
  const dir = tempDir("upresume");
  const cli = receive(dir);
  const link = await cli.link;
  const body = crypto.randomBytes(70 * 65536 + 3);  // three requests of 32 chunks
  let cut = false;
  // The proxy breaks the first data request off after a part of its body reached the server.
  const p = await proxy(new URL(link).host, null);
  p.server.removeAllListeners("request");
  const http = await import("node:http");
  const [host, port] = new URL(link).host.split(":");
  p.server.on("request", (req, res) => {
    p.seen.push({ path: req.url, range: null });
    const up = http.request({ host, port, path: req.url, method: req.method, headers: req.headers }, (r) => {
      res.writeHead(r.statusCode, r.headers);
      r.pipe(res);
    });
    up.on("error", () => res.destroy());
    let passed = 0, cutHere = false;
    req.on("data", (c) => {
      if (cutHere) return;
      if (!cut && /\/up\/0\/0$/.test(req.url) && passed + c.length > 500000) {
        cut = cutHere = true;
        up.write(c.subarray(0, 500000 - passed));
        setTimeout(() => { up.destroy(); res.destroy(); }, 200);
        return;
      }
      passed += c.length;
      up.write(c);
    });
    req.on("end", () => { if (!cutHere) up.end(); });
  });
  const { page } = await openPage(browser, via(link, p.where));
  await page.waitForSelector("#upload:not([hidden])");
  await page.setInputFiles("#pick", [{ name: "video.mp4", mimeType: "video/mp4", buffer: body }]);
  await page.click("#send");
  await page.waitForSelector("#status:not([hidden])", { timeout: 60000 });
  const end = await cli.exit;
  assert.equal(end.code, 0, end.err);
  assert.deepEqual(fs.readFileSync(path.join(dir, "video.mp4")), body);
  const again = p.seen.filter((r) => /\/up\/0\/\d+$/.test(r.path)).map((r) => Number(r.path.split("/").pop()));
  assert.ok(cut, "the proxy never cut");
  // After the cut it went on from a whole chunk the server held, not from the start.
  assert.ok(again.some((at) => at > 0 && at % (65536 + 17) === 0 && at < 32 * (65536 + 17)), JSON.stringify(again));
  p.server.close();
});
