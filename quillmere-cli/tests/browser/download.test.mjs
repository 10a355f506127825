// send --browser, received by a real browser: a file, a folder as a ZIP, a text; a download cut
// in the middle resumes with Range; an altered chunk is refused and nothing saved; content above
// the page's limit is split per file or refused before it starts.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import {
  cleanUp, launch, openPage, proxy, randomFile, saveDownload, startCli, tempDir, treeDigest, unzip, via,
} from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { cleanUp(); await browser.close(); });

// What the server sends: segments of 64 chunks of 64 KiB, each with a 24-byte header and 17
// bytes per chunk.
const SEGMENT = 64 * 65536, SEALED_SEGMENT = 24 + 64 * (65536 + 17);
const send = (args, env) => startCli(["send", "--browser", "--bind", "127.0.0.1", ...args], env);

test("a file is saved byte for byte and the sender hears it was received", async () => {
  const dir = tempDir("file");
  const src = path.join(dir, "photo.jpg");
  randomFile(src, 3 * 65536 + 1234);  // several chunks and a short last one
  const cli = send([src]);
  const { page } = await openPage(browser, await cli.link);
  await page.waitForSelector("#save-all:not([hidden])");
  assert.match(await page.textContent("#fingerprint"), /^[0-9a-f]{8} [0-9a-f]{8} … [0-9a-f]{4}$/);
  const saved = await saveDownload(page, "#save-all", dir + "/got");
  assert.equal(path.basename(saved), "photo.jpg");
  assert.deepEqual(fs.readFileSync(saved), fs.readFileSync(src));
  const end = await cli.exit;
  assert.equal(end.code, 0, end.err);
  assert.match(end.out, /Received on the other device\./);
  assert.match(end.out, new RegExp("Fingerprint: " + (await page.textContent("#fingerprint"))));
});

test("a folder arrives as one ZIP that unzips to the same tree", async () => {
  const dir = tempDir("zip");
  const root = path.join(dir, "Trip");
  randomFile(path.join(root, "a.bin"), 200000);
  randomFile(path.join(root, "sub/deeper/b.bin"), 70000);
  randomFile(path.join(root, "sub/empty.txt"), 0);
  randomFile(path.join(root, "sub/Ünïcode name.txt"), 100);
  const cli = send([root]);
  const { page } = await openPage(browser, await cli.link);
  await page.waitForSelector("#save-zip:not([hidden])");
  const zip = await saveDownload(page, "#save-zip", dir + "/got");
  assert.equal(path.basename(zip), "Trip.zip");
  unzip(zip, dir + "/unzipped");
  assert.deepEqual(treeDigest(dir + "/unzipped/Trip"), treeDigest(root));
  assert.equal((await cli.exit).code, 0);
});

test("a text is shown with its links and the sender hears it was received", async () => {
  const text = "https://example.com/deck\nhttps://example.org/notes";
  const cli = send(["--text", text]);
  const { page } = await openPage(browser, await cli.link);
  await page.waitForSelector("#text-box:not([hidden])");
  assert.equal((await page.innerText("#text")).trim(), text);
  assert.equal(await page.getAttribute("#text a", "href"), "https://example.com/deck");
  const end = await cli.exit;
  assert.equal(end.code, 0, end.err);
});

test("a download cut off half way resumes with Range and is whole", async () => {
  const dir = tempDir("resume");
  const src = path.join(dir, "big.bin");
  randomFile(src, 3 * SEGMENT + 7);
  const cli = send([src]);
  const link = await cli.link;
  let cut = false;
  const half = Math.floor(1.5 * SEALED_SEGMENT);
  const p = await proxy(new URL(link).host, (url, sent, chunk, res) => {
    if (!cut && url.endsWith("/file/0") && sent + chunk.length > half) {
      cut = true;
      res.write(chunk.subarray(0, half - sent));
      // The connection breaks a moment later: a browser drops what it has not handed to the page
      // yet when a connection is reset, and a loaded machine may not have handed over the whole
      // first segment by then (the page would rightly start over).
      setTimeout(() => res.destroy(), 2000);
      return null;
    }
    return chunk;
  });
  const { page } = await openPage(browser, via(link, p.where));
  await page.waitForSelector("#save-all:not([hidden])");
  const saved = await saveDownload(page, "#save-all", dir + "/got");
  assert.deepEqual(fs.readFileSync(saved), fs.readFileSync(src));
  const ranges = p.seen.filter((r) => r.path.endsWith("/file/0")).map((r) => r.range);
  assert.equal(ranges[0], null);
  // Resumed from the segment it was in when it broke off, not from the start.
  const m = /^bytes=(\d+)-$/.exec(ranges[1]);
  assert.ok(m, JSON.stringify(ranges));
  assert.equal(Number(m[1]), SEALED_SEGMENT);
  assert.equal((await cli.exit).code, 0);
  p.server.close();
});

test("a chunk altered on the way is refused and nothing is saved", async () => {
  const dir = tempDir("tamper");
  const src = path.join(dir, "doc.pdf");
  randomFile(src, 5 * 65536);
  const cli = send([src]);
  const link = await cli.link;
  const at = 24 + 2 * (65536 + 17) + 100;  // inside the third chunk
  const p = await proxy(new URL(link).host, (url, sent, chunk) => {
    if (url.endsWith("/file/0") && sent <= at && at < sent + chunk.length) {
      const c = Buffer.from(chunk);
      c[at - sent] ^= 0x01;
      return c;
    }
    return chunk;
  });
  const { page } = await openPage(browser, via(link, p.where));
  let downloads = 0;
  page.on("download", () => { downloads += 1; });
  await page.waitForSelector("#save-all:not([hidden])");
  await page.click("#save-all");
  await page.waitForSelector("#error:not([hidden])");
  assert.match(await page.textContent("#error"), /altered on the way/);
  await page.waitForTimeout(500);
  assert.equal(downloads, 0);
  cli.child.kill("SIGINT");
  const end = await cli.exit;
  assert.equal(end.code, 1);
  assert.match(end.err, /Cancelled\./);
  p.server.close();
});

test("above the page's limit a folder comes file by file and a larger file is refused first", async () => {
  const dir = tempDir("limit");
  const root = path.join(dir, "Set");
  randomFile(path.join(root, "one.bin"), 60000);
  randomFile(path.join(root, "two.bin"), 60000);
  const env = { QUILLMERE_BROWSER_BLOB_LIMIT: "100000" };
  let cli = send([root], env);
  let { page } = await openPage(browser, await cli.link);
  await page.waitForSelector("#save-all:not([hidden])");
  assert.equal(await page.isHidden("#save-zip"), true);
  assert.match(await page.textContent("#note"), /one file at a time/);
  const got = [];
  page.on("download", async (d) => { got.push(d.suggestedFilename()); await d.saveAs(path.join(dir, "got", d.suggestedFilename())); });
  await page.click("#save-all");
  await page.waitForSelector("#status:not([hidden])");
  assert.deepEqual(got.sort(), ["one.bin", "two.bin"]);
  assert.equal((await cli.exit).code, 0);

  const big = path.join(dir, "big.bin");
  randomFile(big, 150000);
  cli = send([big], env);
  ({ page } = await openPage(browser, await cli.link));
  await page.waitForSelector("#note:not([hidden])");
  assert.match(await page.textContent("#files"), /Too large for a browser download/);
  assert.equal(await page.isHidden("#save-all"), true);
  cli.child.kill("SIGINT");
  await cli.exit;
});

test("a wrong token gets 404 late, and many of them end the offer", async () => {
  const dir = tempDir("wrong");
  randomFile(path.join(dir, "a.txt"), 10);
  const cli = send([path.join(dir, "a.txt")]);
  const link = new URL(await cli.link);
  const wrong = "http://" + link.host + "/AAAAAAAAAAAAAAAAAAAAAA" + link.hash;
  const { page } = await openPage(browser, "about:blank");
  const t0 = Date.now();
  const resp = await page.goto(wrong);
  assert.equal(resp.status(), 404);
  assert.ok(Date.now() - t0 >= 250, "answered at once");
  assert.equal(await page.$("#download"), null);  // no page, nothing listed
  await Promise.all(Array.from({ length: 25 }, () => fetch("http://" + link.host + "/x" + Math.random()).catch(() => {})));
  const end = await cli.exit;
  assert.equal(end.code, 1);
  assert.match(end.err, /too many requests with a wrong link/);
});

test("a link left unused expires and then leads nowhere", async () => {
  const dir = tempDir("idle");
  randomFile(path.join(dir, "a.txt"), 10);
  const cli = send([path.join(dir, "a.txt")], { QUILLMERE_BROWSER_IDLE_SECONDS: "2" });
  const link = await cli.link;
  const end = await cli.exit;
  assert.equal(end.code, 1);
  assert.match(end.err, /the link expired/);
  const { page } = await openPage(browser, "about:blank");
  await assert.rejects(page.goto(link));
});
