// One measured run for browser_bench: headless chromium (Debian's) saves a download or sends a
// file, and this prints the seconds it took as JSON on standard output.
//   browser_bench.mjs sealed URL      the Quillmere page: "Save", until the file is on disk
//   browser_bench.mjs plain URL NAME  a plain link to NAME on that server, until it is on disk
//   browser_bench.mjs upload URL FILE the upload page: pick FILE, "Send", until it is received
import { createRequire } from "node:module";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const require = createRequire(path.join(process.env.QM_NODE_MODULES, "x.js"));
const { chromium } = require("playwright-core");
const [mode, url, arg] = process.argv.slice(2);

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
const context = await browser.newContext({ acceptDownloads: true });
const page = await context.newPage();
const out = fs.mkdtempSync(path.join(os.tmpdir(), "qm-bench-"));
let seconds = 0, error = null;
try {
  if (mode === "upload") {
    await page.goto(url);
    await page.waitForSelector("#upload:not([hidden])");
    await page.setInputFiles("#pick", arg);
    const t0 = performance.now();
    await page.click("#send");
    await page.waitForSelector("#status:not([hidden]), #error:not([hidden])", { timeout: 600000 });
    seconds = (performance.now() - t0) / 1000;
    if (await page.isVisible("#error")) error = await page.textContent("#error");
  } else {
    if (mode === "sealed") {
      await page.goto(url);
      await page.waitForSelector("#save-all:not([hidden])");
    } else {
      await page.goto(url);  // any page of that server, then a plain link to the file
      await page.evaluate((name) => {
        const a = document.createElement("a");
        a.id = "plain";
        a.href = name;
        a.download = name;
        a.textContent = "download";
        document.body.appendChild(a);
      }, arg);
    }
    const t0 = performance.now();
    const [download] = await Promise.all([
      page.waitForEvent("download", { timeout: 600000 }),
      page.click(mode === "sealed" ? "#save-all" : "#plain"),
    ]);
    const saved = path.join(out, "file");
    await download.saveAs(saved);
    seconds = (performance.now() - t0) / 1000;
    if (await download.failure()) error = await download.failure();
    fs.rmSync(saved, { force: true });
  }
} catch (e) {
  error = String(e);
}
fs.rmSync(out, { recursive: true, force: true });
await browser.close();
console.log(JSON.stringify({ seconds, error }));
