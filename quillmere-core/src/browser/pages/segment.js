// Opens one segment of what the computer sends: a secretstream of its own (a 24-byte header,
// then chunks of 64 KiB, the last one FINAL). The page's workers open segments side by side;
// the page opens them itself where workers cannot run.
"use strict";
self.quillmereSegment = {
  // The `len` bytes that `buf` (the sealed segment, header included) holds under `key`; throws
  // when anything in it was changed, reordered, cut or added.
  open(buf, key, len) {
    const s = sodium, C = 65536, A = 17;
    const count = len === 0 ? 1 : Math.ceil(len / C);
    if (buf.length !== 24 + len + count * A) throw new Error("altered");
    const state = s.crypto_secretstream_xchacha20poly1305_init_pull(buf.subarray(0, 24), key);
    const out = new Uint8Array(len);
    for (let i = 0, at = 24; i < count; i++) {
      const size = (i + 1 < count ? C : len - (count - 1) * C) + A;
      const r = s.crypto_secretstream_xchacha20poly1305_pull(state, buf.subarray(at, at + size), null);
      const want = i + 1 === count ? s.crypto_secretstream_xchacha20poly1305_TAG_FINAL
                                   : s.crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
      if (!r || r.tag !== want) throw new Error("altered");
      out.set(r.message, i * C);
      at += size;
    }
    return out;
  },
};
if (typeof WorkerGlobalScope !== "undefined" && self instanceof WorkerGlobalScope) {
  self.onmessage = async (e) => {
    await sodium.ready;
    const { id, buf, key, len } = e.data;
    try {
      const out = self.quillmereSegment.open(new Uint8Array(buf), key, len);
      self.postMessage({ id, out: out.buffer }, [out.buffer]);
    } catch (err) {
      self.postMessage({ id, error: "altered" });
    }
  };
}
