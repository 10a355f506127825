// The page a phone or any browser opens from a Quillmere link: it reads the key from the link's
// fragment (never sent on the network), opens the sealed listing and content with libsodium,
// and either saves what the computer offers or seals and uploads what the user picks.
"use strict";
(() => {
  const CHUNK = 65536, ABYTES = 17, HEADER = 24, SEALED = CHUNK + ABYTES;
  const SEGMENT = 64 * CHUNK, SEALED_SEGMENT = HEADER + 64 * SEALED;
  const ID = { LISTING: 1, ZIP: 2, DONE: 3, UP_META: 4, UP_DATA: 5, FINISH: 6, FILE0: 16 };
  const PIECE = 32;  // messages per upload request (2 MiB)
  const ALTERED = "The content was altered on the way and was not saved. Ask for the link again.";
  const $ = (id) => document.getElementById(id);
  const base = location.pathname.replace(/\/+$/, "");
  let key = null, TAG_MESSAGE = 0, TAG_FINAL = 3;

  class Fatal extends Error {}

  function fromB64url(s) {
    const t = s.replace(/-/g, "+").replace(/_/g, "/");
    const bin = atob(t + "===".slice((t.length + 3) % 4));
    return Uint8Array.from(bin, (c) => c.charCodeAt(0));
  }
  function toB64url(u8) {
    let bin = "";
    for (const b of u8) bin += String.fromCharCode(b);
    return btoa(bin).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  }
  // The same units and rounding as the application: 1024-based, written KB, MB, GB.
  function bytes(n) {
    if (n < 1024) return n + " B";
    if (n < 1048576) return (n / 1024).toFixed(1) + " KB";
    if (n < 1073741824) return (n / 1048576).toFixed(1) + " MB";
    return (n / 1073741824).toFixed(2) + " GB";
  }
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const subkey = (id) => sodium.crypto_kdf_derive_from_key(32, id, "QMbrowse", key);
  // One secretstream of n bytes: full chunks, the last FINAL (one empty chunk for nothing).
  const messages = (n) => (n === 0 ? 1 : Math.ceil(n / CHUNK));
  // What the computer sends is cut into segments of 4 MiB, each a secretstream of its own under
  // its own key.
  const segments = (n) => (n === 0 ? 1 : Math.ceil(n / SEGMENT));
  const segmentPlain = (n, j) => (j + 1 < segments(n) ? SEGMENT : n - j * SEGMENT);
  const segmentSealed = (len) => HEADER + len + messages(len) * ABYTES;
  const sealedSize = (n) => (segments(n) - 1) * SEALED_SEGMENT + segmentSealed(segmentPlain(n, segments(n) - 1));
  const segmentKey = (k, j) => sodium.crypto_kdf_derive_from_key(32, j, "QMsegmnt", k);

  function show(id, on = true) { $(id).hidden = !on; }
  function fail(text) {
    show("progress", false);
    $("error").textContent = text;
    show("error");
  }
  function progress(done, total, label) {
    show("progress");
    $("bar-fill").style.width = (total ? Math.min(100, (100 * done) / total) : 100) + "%";
    $("progress-text").textContent = label + " " + bytes(done) + " of " + bytes(total);
  }

  // Seals one small message as a stream of its own (header and one FINAL message).
  function sealSingle(id, text) {
    const { state, header } = sodium.crypto_secretstream_xchacha20poly1305_init_push(subkey(id));
    const c = sodium.crypto_secretstream_xchacha20poly1305_push(
      state, sodium.from_string(text), null, TAG_FINAL);
    const out = new Uint8Array(header.length + c.length);
    out.set(header);
    out.set(c, header.length);
    return out;
  }

  // Workers that open segments side by side (a core each); none where they cannot start, and
  // then the page opens the segments itself.
  let workers;
  function pool() {
    if (workers !== undefined) return workers;
    try {
      const n = Math.min(4, Math.max(2, (navigator.hardwareConcurrency || 2) - 1));
      workers = { list: [], next: 0, seq: 0, waiting: new Map() };
      for (let i = 0; i < n; i++) {
        const w = new Worker(base + "/worker.js");
        w.onmessage = (e) => {
          const job = workers.waiting.get(e.data.id);
          workers.waiting.delete(e.data.id);
          if (e.data.error) job.reject(new Fatal(ALTERED));
          else job.resolve(new Uint8Array(e.data.out));
        };
        w.onerror = () => {  // a worker that cannot run: its jobs are done here
          const jobs = [...workers.waiting.values()];
          workers = null;
          for (const job of jobs) job.here();
        };
        workers.list.push(w);
      }
    } catch (e) {
      workers = null;
    }
    return workers;
  }

  function openSegment(buf, key, len) {
    const here = () => {
      try {
        return Promise.resolve(quillmereSegment.open(buf, key, len));
      } catch (e) {
        return Promise.reject(new Fatal(ALTERED));
      }
    };
    const p = pool();
    if (!p) return here();
    return new Promise((resolve, reject) => {
      const id = ++p.seq;
      p.waiting.set(id, { resolve, reject, here: () => here().then(resolve, reject) });
      p.list[p.next++ % p.list.length].postMessage({ id, buf: buf.buffer, key, len });
    });
  }

  // Reads the sealed stream `id` of `plain` bytes from `url` segment by segment, opening them on
  // the workers and handing the content to `sink` in order. A dropped connection resumes with
  // Range from the first segment not yet whole; anything changed on the way stops everything.
  async function readStream(url, id, plain, sink, onBytes) {
    const k = subkey(id), count = segments(plain);
    const opened = new Map(), busy = [];
    const most = 2 * ((pool() && pool().list.length) || 1);
    let next = 0, out = 0, tries = 0;
    const flush = () => {
      while (opened.has(out)) {
        sink(opened.get(out));
        opened.delete(out);
        out += 1;
        if (onBytes) onBytes(Math.min(plain, out * SEGMENT));
      }
    };
    while (next < count) {
      try {
        const resp = await fetch(url, {
          cache: "no-store", headers: next ? { Range: "bytes=" + next * SEALED_SEGMENT + "-" } : {} });
        if (resp.status === 404) throw new Fatal("This link has ended. Ask for a new one.");
        if (resp.status !== (next ? 206 : 200)) throw new Error("status " + resp.status);
        const reader = resp.body.getReader();
        let buf = new Uint8Array(segmentSealed(segmentPlain(plain, next))), fill = 0;
        for (;;) {
          const { done, value } = await reader.read();
          if (done) break;
          for (let off = 0; off < value.length;) {
            if (next >= count) throw new Fatal(ALTERED);
            const take = Math.min(buf.length - fill, value.length - off);
            buf.set(value.subarray(off, off + take), fill);
            fill += take;
            off += take;
            if (fill < buf.length) continue;
            const j = next, job = openSegment(buf, segmentKey(k, j), segmentPlain(plain, j))
              .then((u8) => { opened.set(j, u8); flush(); });
            job.catch(() => {});
            busy.push(job);
            next += 1;
            if (next < count) {
              buf = new Uint8Array(segmentSealed(segmentPlain(plain, next)));
              fill = 0;
            }
            while (busy.length >= most) await busy.shift();
          }
          tries = 0;
        }
        if (next < count) throw new Error("cut short");
      } catch (e) {
        if (e instanceof Fatal) throw e;
        tries += 1;
        if (tries > 10) throw new Fatal("The connection to the computer was lost. Try again on the same Wi-Fi.");
        await sleep(Math.min(5000, 300 * tries));
      }
    }
    for (const job of busy) await job;
    flush();
  }

  // Chunks gathered into a Blob; parts are folded into Blobs as they come, so the browser may
  // keep them out of the page's own memory.
  function blobSink() {
    let parts = [], held = 0;
    const blobs = [];
    return {
      add(u8) {
        parts.push(u8);
        held += u8.length;
        if (held >= 32 << 20) {
          blobs.push(new Blob(parts));
          parts = [];
          held = 0;
        }
      },
      blob(type) { return new Blob(blobs.concat(parts), { type: type || "application/octet-stream" }); },
    };
  }

  function saveBlob(blob, name) {
    const url = URL.createObjectURL(blob);
    const a = document.createElement("a");
    a.href = url;
    a.download = name.split("/").pop() || "download";
    document.body.appendChild(a);
    a.click();
    a.remove();
    // The browser may still be writing a large file out of it for minutes; the URL goes with the
    // page, or ten minutes on.
    setTimeout(() => URL.revokeObjectURL(url), 600000);
  }

  // The listing is small and read whole; its plaintext length follows from its sealed length.
  async function fetchListing() {
    const resp = await fetch(base + "/index", { cache: "no-store" });
    if (resp.status === 404) throw new Fatal("This link has ended. Ask for a new one.");
    const sealed = new Uint8Array(await resp.arrayBuffer());
    let n = sealed.length;
    while (n > 0 && sealedSize(n) > sealed.length) n -= 1;
    if (sealedSize(n) !== sealed.length) throw new Fatal(ALTERED);
    const k = subkey(ID.LISTING), parts = [];
    for (let j = 0; j < segments(n); j++) {
      const len = segmentPlain(n, j), at = j * SEALED_SEGMENT;
      try {
        parts.push(quillmereSegment.open(sealed.subarray(at, at + segmentSealed(len)), segmentKey(k, j), len));
      } catch (e) {
        throw new Fatal(ALTERED);
      }
    }
    return JSON.parse(new TextDecoder().decode(await new Blob(parts).arrayBuffer()));
  }

  // ---- Receiving what the computer offers ----

  const saved = new Set();
  let listing = null, reported = false, busy = false;

  async function reportDone(what) {
    if (reported) return;
    const resp = await fetch(base + "/done", { method: "POST", body: sealSingle(ID.DONE, JSON.stringify(what)) });
    if (resp.ok) {
      reported = true;
      $("status").textContent = "Everything was saved. The computer knows.";
      show("status");
    }
  }

  async function download(url, id, size, label) {
    const sink = blobSink();
    await readStream(url, id, size, (u8) => sink.add(u8), (d) => progress(d, size, label));
    return sink;
  }

  async function saveFile(i) {
    const f = listing.files[i];
    const sink = await download(base + "/file/" + i, ID.FILE0 + i, f.size, "Saving " + f.name.split("/").pop() + ":");
    saveBlob(sink.blob(), f.name);
    saved.add(i);
    const mark = document.querySelector('[data-file="' + i + '"] .size');
    if (mark) { mark.textContent = bytes(f.size) + " · saved"; mark.classList.add("done"); }
  }

  async function run(task) {
    if (busy) return;
    busy = true;
    show("error", false);
    document.querySelectorAll("button").forEach((b) => { b.dataset.was = b.disabled; b.disabled = true; });
    try {
      await task();
    } catch (e) {
      fail(e instanceof Fatal ? e.message : "Something went wrong: " + e.message);
    } finally {
      busy = false;
      document.querySelectorAll("button").forEach((b) => { b.disabled = b.dataset.was === "true"; });
    }
  }

  async function saveAll() {
    for (let i = 0; i < listing.files.length; i++) if (!saved.has(i)) await saveFile(i);
    show("progress", false);
    await reportDone({ files: listing.files.map((_, i) => i) });
  }

  async function saveZip() {
    const z = listing.zip;
    const sink = await download(base + "/zip", ID.ZIP, z.size, "Saving " + z.name + ":");
    saveBlob(sink.blob("application/zip"), z.name);
    show("progress", false);
    await reportDone({ zip: true });
  }

  function showText(kind, text) {
    const box = $("text");
    if (kind === "text/uri-list") {
      for (const line of text.split(/\r?\n/)) {
        const row = document.createElement("div");
        if (/^(https?:\/\/|mailto:)/i.test(line.trim())) {
          const a = document.createElement("a");
          a.href = line.trim();
          a.rel = "noopener noreferrer";
          a.target = "_blank";
          a.textContent = line;
          row.appendChild(a);
        } else {
          row.textContent = line;
        }
        box.appendChild(row);
      }
    } else {
      box.textContent = text;
    }
    show("text-box");
    $("copy").onclick = () => {
      // The clipboard API needs a secure context, which a page on a local address is not.
      const t = document.createElement("textarea");
      t.value = text;
      document.body.appendChild(t);
      t.select();
      const ok = document.execCommand("copy");
      t.remove();
      $("copied").textContent = ok ? "Copied." : "Select the text and copy it.";
      show("copied");
    };
  }

  function fileRow(f, i, tooLarge) {
    const li = document.createElement("li");
    li.dataset.file = i;
    const name = document.createElement("span");
    name.className = "name";
    name.textContent = f.name;
    const size = document.createElement("span");
    size.className = "size";
    size.textContent = bytes(f.size);
    name.appendChild(size);
    li.appendChild(name);
    if (tooLarge) {
      const w = document.createElement("span");
      w.className = "warn";
      w.textContent = "Too large for a browser download (over " + bytes(listing.blob_limit) + ")";
      name.appendChild(w);
    } else if (listing.kind !== "sealed") {
      const b = document.createElement("button");
      b.type = "button";
      b.textContent = "Save";
      b.onclick = () => run(async () => {
        await saveFile(i);
        show("progress", false);
        if (saved.size === listing.files.length) await reportDone({ files: listing.files.map((_, k) => k) });
      });
      li.appendChild(b);
    }
    return li;
  }

  function showDownload() {
    const L = listing;
    $("title").textContent = L.title;
    $("fingerprint").textContent = L.fingerprint;
    show("download");
    if (!L.files.length) {
      $("summary").textContent = L.kind === "text/uri-list" ? "Links" : "Text";
      showText(L.kind, L.text);
      reportDone({ text: true }).catch(() => {});
      return;
    }
    const limit = L.blob_limit;
    const n = L.files.length;
    $("summary").textContent = (n === 1 ? "1 file" : n + " files") + " · " + bytes(L.total);
    const list = $("files");
    let tooLarge = 0;
    L.files.forEach((f, i) => {
      const over = limit > 0 && f.size > limit;
      if (over) tooLarge += 1;
      list.appendChild(fileRow(f, i, over));
    });
    if (L.kind === "sealed") return showSealed();
    if (tooLarge) {
      $("note").textContent = tooLarge === n
        ? "This is too large for a browser to save. Receive it with Quillmere instead."
        : "Some files are too large for a browser to save; receive them with Quillmere instead.";
      show("note");
      return;
    }
    if (L.zip && (!limit || L.zip.size <= limit)) {
      const title = document.createElement("span"), sub = document.createElement("small");
      title.textContent = "Save all as one ZIP";
      sub.textContent = L.zip.name + " · " + bytes(L.zip.size);
      $("save-zip").replaceChildren(title, sub);
      $("save-zip").onclick = () => run(saveZip);
      show("save-zip");
    } else if (L.zip) {
      $("note").textContent = "Together these are larger than a browser can save at once (" +
        bytes(limit) + "), so they are saved one file at a time.";
      show("note");
    }
    // With a ZIP on offer, saving the files one by one is the second choice.
    const each = L.zip && !$("save-zip").hidden ? "save-each" : "save-all";
    $(each).textContent = n === 1 ? "Save " + L.files[0].name.split("/").pop() : "Save each file";
    $(each).onclick = () => run(saveAll);
    show(each);
  }

  // ---- Content protected with a password (quillmere-cli seal) ----

  function showSealed() {
    show("password-box");
    $("open").onclick = () => run(async () => {
      const f = listing.files[0];
      const sink = await download(base + "/file/0", ID.FILE0, f.size, "Receiving:");
      const sealed = new Uint8Array(await sink.blob().arrayBuffer());
      show("progress", false);
      const plain = unseal(sealed, $("password").value);
      offerUnsealed(plain, f.name.replace(/\.(sealed|qmsl)$/i, ""));
      saved.add(0);
      await reportDone({ files: [0] });
    });
  }

  function unseal(s, password) {
    const dv = new DataView(s.buffer, s.byteOffset, s.byteLength);
    if (s.length < 68 || String.fromCharCode(...s.subarray(0, 4)) !== "QMSL")
      throw new Fatal("This is not password-protected content.");
    if (s[4] !== 1 || s[5] !== 1 || s[11] !== 1)
      throw new Fatal("This was made by a newer Quillmere; open it there.");
    const mem = dv.getUint32(6, true), iters = s[10];
    if (mem < 8192 || mem > 262144 || iters < 1 || iters > 10) throw new Fatal("Unsafe key settings.");
    const k = sodium.crypto_pwhash(32, password, s.subarray(12, 28), iters, mem * 1024,
      sodium.crypto_pwhash_ALG_ARGON2ID13);
    try {
      return sodium.crypto_aead_xchacha20poly1305_ietf_decrypt(null, s.subarray(52), s.subarray(0, 52), s.subarray(28, 52), k);
    } catch (e) {
      throw new Fatal("Wrong password.");
    }
  }

  // A pack inside: its text is shown, its files offered; a compressed pack is saved whole for
  // Quillmere to open. Anything else is saved as it is.
  function offerUnsealed(bytesIn, name) {
    show("password-box", false);
    const dv = new DataView(bytesIn.buffer, bytesIn.byteOffset, bytesIn.byteLength);
    const isPack = bytesIn.length >= 12 && String.fromCharCode(...bytesIn.subarray(0, 4)) === "QMPK";
    if (!isPack) return saveBlob(new Blob([bytesIn]), name || "unsealed");
    const mlen = dv.getUint32(8, true);
    const manifest = JSON.parse(new TextDecoder().decode(bytesIn.subarray(12, 12 + mlen)));
    const payload = bytesIn.subarray(12 + mlen);
    if (manifest.codec !== "none") return saveBlob(new Blob([bytesIn]), (manifest.name || name || "content") + ".qmpk");
    const entries = manifest.entries;
    if (manifest.kind.startsWith("text/")) {
      const e = entries[0];
      showText(manifest.kind, new TextDecoder().decode(payload.subarray(e.offset, e.offset + e.size)));
      return;
    }
    const list = $("files");
    list.textContent = "";
    entries.forEach((e) => {
      const li = document.createElement("li");
      const span = document.createElement("span");
      span.className = "name";
      span.textContent = e.path;
      const b = document.createElement("button");
      b.type = "button";
      b.textContent = "Save";
      b.onclick = () => saveBlob(new Blob([payload.subarray(e.offset, e.offset + e.size)]), e.path);
      li.append(span, b);
      list.appendChild(li);
    });
  }

  // ---- Sending to the computer ----

  let picked = [];

  async function post(url, body) {
    const resp = await fetch(url, { method: "POST", body });
    let j = {};
    try { j = await resp.json(); } catch (e) { /* an empty or plain answer */ }
    return { status: resp.status, ok: resp.ok, j };
  }

  async function uploadOne(blob, name, kind, onBytes) {
    const { state, header } = sodium.crypto_secretstream_xchacha20poly1305_init_push(subkey(ID.UP_DATA));
    const size = blob.size;
    const meta = JSON.stringify({ name, size, kind, header: toB64url(header) });
    const made = await post(base + "/up", sealSingle(ID.UP_META, meta));
    if (!made.ok) throw new Fatal(made.j.text || "The computer refused the upload.");
    const id = made.j.id, count = messages(size);
    let next = 0, start = 0, answer = null;
    while (next < count) {
      const first = next * CHUNK;
      const plain = new Uint8Array(await blob.slice(first, Math.min(size, first + PIECE * CHUNK)).arrayBuffer());
      const parts = [];
      for (let i = 0; i < PIECE && next < count; i++, next++) {
        const from = i * CHUNK;
        const tag = next + 1 === count ? TAG_FINAL : TAG_MESSAGE;
        parts.push(sodium.crypto_secretstream_xchacha20poly1305_push(
          state, plain.subarray(from, Math.min(plain.length, from + CHUNK)), null, tag));
      }
      const piece = new Blob(parts), len = piece.size;
      let from = 0, tries = 0;
      while (from < len) {
        try {
          answer = await post(base + "/up/" + id + "/" + (start + from), piece.slice(from));
        } catch (e) {
          if (++tries > 10) throw new Fatal("The connection to the computer was lost.");
          await sleep(Math.min(5000, 300 * tries));
          answer = await post(base + "/up/" + id + "/" + (start + from), new Blob([])).catch(() => null);
          if (!answer) continue;
        }
        if (!answer.ok && answer.status !== 409) throw new Fatal(answer.j.text || "The computer refused the upload.");
        const at = answer.j.at - start;
        if (!(at >= from && at <= len)) throw new Fatal("The upload went wrong; start again.");
        from = at;
        onBytes(Math.min(size, (start + from) / SEALED * CHUNK));
      }
      start += len;
    }
    return { id, saved: answer && answer.j.saved };
  }

  async function send() {
    const text = $("message").value;
    const jobs = picked.map((f) => ({ blob: f, name: f.name, kind: "file" }));
    if (text.trim()) jobs.push({ blob: new Blob([text]), name: "message.txt", kind: "text" });
    if (!jobs.length) return fail("Choose files or type a text first.");
    const total = jobs.reduce((s, j) => s + j.blob.size, 0);
    let before = 0;
    const ids = [];
    for (const job of jobs) {
      const r = await uploadOne(job.blob, job.name, job.kind, (d) => progress(before + d, total, "Sending"));
      ids.push(r.id);
      before += job.blob.size;
      progress(before, total, "Sending");
    }
    const end = await post(base + "/finish", sealSingle(ID.FINISH, JSON.stringify({ ids })));
    if (!end.ok) throw new Fatal(end.j.text || "The computer did not take everything.");
    show("progress", false);
    $("status").textContent = jobs.length === 1 ? "Sent. It is on the computer." : "Sent " + jobs.length + " items. They are on the computer.";
    show("status");
    $("send").disabled = true;
    $("send").dataset.was = "true";
  }

  function showUpload() {
    $("device").textContent = listing.device || "the computer";
    $("room").textContent = bytes(listing.room) + " free";
    show("upload");
    $("pick").onchange = () => {
      picked = Array.from($("pick").files);
      const list = $("picked");
      list.textContent = "";
      for (const f of picked) {
        const li = document.createElement("li");
        const span = document.createElement("span");
        span.className = "name";
        span.textContent = f.name;
        const size = document.createElement("span");
        size.className = "size";
        size.textContent = bytes(f.size);
        span.appendChild(size);
        li.appendChild(span);
        list.appendChild(li);
      }
    };
    $("send").onclick = () => run(send);
  }

  async function start() {
    try {
      const k = fromB64url(location.hash.slice(1));
      if (k.length !== 32) throw new Error();
      key = k;
    } catch (e) {
      show("loading", false);
      return fail("This link is incomplete: the part after # is missing. Scan the code again.");
    }
    await sodium.ready;
    TAG_MESSAGE = sodium.crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
    TAG_FINAL = sodium.crypto_secretstream_xchacha20poly1305_TAG_FINAL;
    try {
      listing = await fetchListing();
      if (listing.chunk !== CHUNK) throw new Fatal("This page does not match the computer's Quillmere.");
    } catch (e) {
      show("loading", false);
      return fail(e instanceof Fatal ? e.message : "The computer cannot be reached. Is this device on the same Wi-Fi?");
    }
    show("loading", false);
    if (listing.kind === "upload") showUpload(); else showDownload();
  }

  window.quillmere = { state: () => ({ saved: [...saved], reported }) };
  start();
})();
