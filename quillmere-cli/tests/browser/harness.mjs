// What the browser tests share: quillmere-cli in the background with its link, Debian's chromium
// through playwright-core (never a downloaded browser), folders to compare, and a proxy that
// cuts or alters what the server sends.
import { spawn, spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";

const require = createRequire(path.join(process.env.QM_NODE_MODULES, "x.js"));
export const { chromium } = require("playwright-core");
export const CLI = process.env.QM_CLI;
export const SHOTS = process.env.QM_SHOTS;

export function tempDir(tag) {
  return fs.mkdtempSync(path.join(process.env.QM_TMP || os.tmpdir(), `qm-browser-${tag}-`));
}

// quillmere-cli with `args`; `link` resolves with the printed link, `exit` with {code, out, err}.
// What a test started and may leave running when it fails: ended by `cleanUp`, so that a failed
// test ends the file instead of keeping it waiting on a server that waits for a page.
const running = { children: new Set(), servers: new Set() };

export function cleanUp() {
  for (const child of running.children) child.kill("SIGKILL");
  for (const server of running.servers) server.close();
  running.children.clear();
  running.servers.clear();
}

export function startCli(args, env = {}) {
  const child = spawn(CLI, args, { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
  running.children.add(child);
  child.on("close", () => running.children.delete(child));
  let out = "", err = "";
  let found;
  const link = new Promise((resolve, reject) => {
    found = resolve;
    setTimeout(() => reject(new Error("no link within 60 s:\n" + out + err)), 60000).unref();
  });
  child.stdout.on("data", (d) => {
    out += d;
    const m = out.match(/^\s+(http:\/\/\S+)$/m);
    if (m) found(m[1]);
  });
  child.stderr.on("data", (d) => { err += d; });
  const exit = new Promise((resolve) => child.on("close", (code) => resolve({ code, out, err })));
  return { child, link, exit, output: () => out + err };
}

export async function launch() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
}

// A page at 390 x 844 (a phone in one hand) unless told otherwise, downloads accepted.
export async function openPage(browser, url, viewport = { width: 390, height: 844 }) {
  const context = await browser.newContext({ viewport, acceptDownloads: true });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto(url);
  return { page, context, errors };
}

// Clicks `selector` and saves the download it starts into `dir`; returns the saved path.
export async function saveDownload(page, selector, dir) {
  const [download] = await Promise.all([page.waitForEvent("download", { timeout: 120000 }), page.click(selector)]);
  const to = path.join(dir, download.suggestedFilename());
  await download.saveAs(to);
  return to;
}

export function randomFile(p, size) {
  fs.mkdirSync(path.dirname(p), { recursive: true });
  fs.writeFileSync(p, crypto.randomBytes(size));
}

// Every regular file below `dir`, as relative path -> SHA-256.
export function treeDigest(dir) {
  const out = {};
  const walk = (d, rel) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name), r = rel ? rel + "/" + e.name : e.name;
      if (e.isDirectory()) walk(p, r);
      else out[r] = crypto.createHash("sha256").update(fs.readFileSync(p)).digest("hex");
    }
  };
  walk(dir, "");
  return out;
}

export function unzip(zipPath, into) {
  const r = spawnSync("python3", ["-c",
    "import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; z.extractall(sys.argv[2])",
    zipPath, into], { encoding: "utf8" });
  if (r.status !== 0) throw new Error("unzip failed: " + r.stderr);
}

// A proxy in front of `target` (host:port). `alter(pathname, body bytes so far, chunk, res,
// req)` may change a chunk of a response body (return it) or cut the connection (destroy res
// and return null). Records every request's path and Range header.
export function proxy(target, alter) {
  const seen = [];
  const [host, port] = [target.split(":")[0], Number(target.split(":")[1])];
  const server = http.createServer((req, res) => {
    seen.push({ path: req.url, range: req.headers.range || null });
    const up = http.request({ host, port, path: req.url, method: req.method, headers: req.headers }, (r) => {
      res.writeHead(r.statusCode, r.headers);
      let sent = 0;
      r.on("data", (chunk) => {
        const c = alter ? alter(req.url, sent, chunk, res, req) : chunk;
        if (c === null) { r.destroy(); return; }
        sent += chunk.length;
        res.write(c);
      });
      r.on("end", () => res.end());
    });
    up.on("error", () => res.destroy());
    req.pipe(up);
  });
  running.servers.add(server);
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => {
    resolve({ server, seen, where: "127.0.0.1:" + server.address().port });
  }));
}

// The link with its address replaced (to go through a proxy).
export function via(link, where) {
  const u = new URL(link);
  return "http://" + where + u.pathname + u.hash;
}
