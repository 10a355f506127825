// Offers made from what the user chose: the selection is read once for its fingerprint, and
// then served from the files as the Wi-Fi carrier serves a large selection.

#include "quillmere/browser/offer.hpp"

#include <sys/stat.h>

#include <ctime>
#include <mutex>

#include "quillmere/browser/zip_stream.hpp"
#include "quillmere/clipboard.hpp"
#include "quillmere/fingerprint.hpp"
#include "quillmere/hash.hpp"
#include "quillmere/pack_stream.hpp"
#include "quillmere/seal.hpp"

namespace quillmere::browser {

namespace {

// A DiskPack keeps the file it read last open for the next read, so readers take turns; the
// sealing, which costs more, runs outside the lock.
class SharedSource final : public PackSource {
 public:
  explicit SharedSource(DiskPack pack) : pack_(std::move(pack)) {}
  std::uint64_t size() const override { return pack_.size(); }
  Status read(std::uint64_t offset, std::span<std::uint8_t> out) override {
    std::lock_guard lock(mutex_);
    return pack_.read(offset, out);
  }

 private:
  std::mutex mutex_;
  DiskPack pack_;
};

std::int64_t mtime_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtime) : 0;
}

bool starts_sealed(PackSource& source, const OfferFile& f) {
  if (f.size < kSealOverhead) return false;
  std::uint8_t head[kSealOverhead];
  return source.read(f.pack_offset, head) && is_sealed(ByteView(head, sizeof head));
}

// One sealed file is opened with its password in the page; several go as one ZIP as well,
// under the folder's name.
Status finish_files(DownloadOffer& o, const std::optional<std::string>& folder) {
  if (o.files.size() == 1 && starts_sealed(*o.source, o.files[0])) o.kind = "sealed";
  if (o.files.size() > 1) {
    o.zip_root = folder.value_or("files");
    o.zip_name = o.zip_root + ".zip";
    std::vector<ZipEntry> zip;
    for (const OfferFile& f : o.files) zip.push_back({o.zip_root + "/" + f.name, f.size, f.mtime});
    auto size = ZipStream::measure(zip);
    if (!size) return fail(size.error());
    o.zip_size = *size;
  }
  return {};
}

}  // namespace

std::uint64_t DownloadOffer::total() const {
  if (files.empty()) return text.size();
  std::uint64_t sum = 0;
  for (const OfferFile& f : files) sum += f.size;
  return sum;
}

Result<DownloadOffer> download_offer(
    const SelectionPlan& chosen, const std::function<void(std::uint64_t, std::uint64_t)>& progress,
    const std::atomic<bool>* stop) {
  auto disk = stream_planned(
      chosen.plan,
      [&](const ReadProgress& r) {
        if (progress) progress(r.bytes_done, r.bytes_total);
      },
      stop);
  if (!disk) return fail(disk.error());
  DownloadOffer o;
  o.kind = std::string(to_string(chosen.plan.kind));
  o.title = chosen.title;
  o.fingerprint = to_hex(disk->digest());
  // The pack holds the planned files one after another, in the plan's order, right after its
  // head.
  std::uint64_t offset = disk->head().size();
  for (const PlannedFile& f : chosen.plan.files) {
    o.files.push_back({std::string(f.entry()), f.size, mtime_of(chosen.plan.path_of(f)), offset});
    offset += f.size;
  }
  o.source = std::make_shared<SharedSource>(std::move(*disk));
  if (auto done = finish_files(o, chosen.plan.name); !done) return fail(done.error());
  return o;
}

Result<DownloadOffer> pack_offer(const Pack& pack) {
  if (is_text_kind(pack.manifest.kind)) {
    auto decoded = decode_pack(pack.bytes);
    if (!decoded) return fail(decoded.error());
    DownloadOffer o;
    o.kind = std::string(to_string(pack.manifest.kind));
    o.title = std::string(entry_file_name(pack.manifest.kind));
    o.fingerprint = pack_fingerprint(pack.bytes);
    o.text.assign(as_chars(decoded->payload));
    return o;
  }
  auto decoded = decode_pack(pack.bytes);
  if (!decoded) return fail(decoded.error());
  DownloadOffer o;
  o.kind = std::string(to_string(pack.manifest.kind));
  o.title = pack.manifest.name.value_or(
      pack.manifest.entries.size() == 1 ? pack.manifest.entries[0].path : std::string("files"));
  o.fingerprint = pack_fingerprint(pack.bytes);
  // The payload holds every entry's bytes at its offset; the files are served from there. A pack
  // keeps no times: the files in the ZIP are dated now.
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  for (const PackEntry& e : decoded->manifest.entries)
    o.files.push_back({e.path, e.size, now, e.offset});
  o.source = std::make_shared<MemoryPackSource>(std::move(decoded->payload));
  if (auto done = finish_files(o, pack.manifest.name); !done) return fail(done.error());
  return o;
}

Result<DownloadOffer> text_offer(PayloadKind kind, std::string_view text) {
  auto pack = pack_clipboard(kind, text);
  if (!pack) return fail(pack.error());
  DownloadOffer o;
  o.kind = std::string(to_string(kind));
  o.title = std::string(entry_file_name(kind));
  o.fingerprint = pack_fingerprint(pack->bytes);
  o.text = std::string(text);
  return o;
}

}  // namespace quillmere::browser
