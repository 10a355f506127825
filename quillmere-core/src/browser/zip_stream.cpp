/*
 * Produces a stored (uncompressed) ZIP of the given entries as bytes read by offset, made on
 * demand with libarchive writing into memory. Each call to step adds one unit: an entry header,
 * one piece of up to 256 KiB of entry data, or the closing of the archive. read keeps out_ as the
 * bytes made from base_ on and steps until the asked range is covered. A read before base_ starts
 * again from the first byte. measure runs the same steps without reading any data to learn the
 * total length.
 */
#include "quillmere/browser/zip_stream.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstring>

namespace quillmere::browser {

namespace {

constexpr std::size_t kPiece = 256 * 1024;

// libarchive's write callback: appends each written block to the Bytes given as client data and
// reports it all taken.
la_ssize_t collect(struct archive*, void* self, const void* buf, size_t n) {
  auto* out = static_cast<Bytes*>(self);
  const auto* p = static_cast<const std::uint8_t*>(buf);
  out->insert(out->end(), p, p + n);
  return static_cast<la_ssize_t>(n);
}

Error zip_error(struct archive* a, std::string_view what) {
  const char* text = a ? archive_error_string(a) : nullptr;
  return err::Io{std::string("zip: ") + std::string(what) + (text ? std::string(": ") + text : "")};
}

}  // namespace

ZipStream::ZipStream(std::vector<ZipEntry> entries, EntryRead read)
    : entries_(std::move(entries)), read_(std::move(read)), piece_(kPiece) {}

ZipStream::~ZipStream() {
  if (a_) archive_write_free(a_);
}

// Frees any earlier archive and resets the position to offset 0 with the first entry next. Block
// size 0 hands bytes on as they are written.
Status ZipStream::restart() {
  if (a_) archive_write_free(a_);
  out_.clear();
  base_ = 0;
  next_entry_ = 0;
  in_entry_ = false;
  entry_done_ = 0;
  closed_ = false;
  a_ = archive_write_new();
  if (!a_) return fail(zip_error(nullptr, "cannot start"));
  // Stored entries, names in UTF-8 whatever the locale, no block padding at the end. A
  // measuring run skips the CRC-32, the one field that depends on the bytes.
  const char* options = measuring_ ? "zip:compression=store,zip:hdrcharset=UTF-8,zip:fakecrc32"
                                   : "zip:compression=store,zip:hdrcharset=UTF-8";
  if (archive_write_set_format_zip(a_) != ARCHIVE_OK ||
      archive_write_set_options(a_, options) != ARCHIVE_OK ||
      archive_write_set_bytes_per_block(a_, 0) != ARCHIVE_OK ||
      archive_write_open2(a_, &out_, nullptr, collect, nullptr, nullptr) != ARCHIVE_OK)
    return fail(zip_error(a_, "cannot start"));
  return {};
}

Status ZipStream::step() {
  if (in_entry_) {
    const ZipEntry& e = entries_[next_entry_ - 1];
    // Writes the next piece of the current entry; once e.size bytes have gone, it moves on to the
    // next header.
    if (entry_done_ < e.size) {
      const auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, e.size - entry_done_));
      auto bytes = std::span(piece_).first(n);
      // When measuring, the piece is written as it lies; only the byte counts matter there.
      if (!measuring_)
        if (auto ok = read_(next_entry_ - 1, entry_done_, bytes); !ok) return ok;
      if (archive_write_data(a_, bytes.data(), n) != static_cast<la_ssize_t>(n))
        return fail(zip_error(a_, e.path));
      entry_done_ += n;
      return {};
    }
    in_entry_ = false;
  }
  if (next_entry_ < entries_.size()) {
    const ZipEntry& e = entries_[next_entry_];
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        archive_entry_free);
    if (!entry) return fail(zip_error(nullptr, e.path));
    archive_entry_set_pathname_utf8(entry.get(), e.path.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.size));
    archive_entry_set_mtime(entry.get(), static_cast<time_t>(e.mtime), 0);
    if (archive_write_header(a_, entry.get()) != ARCHIVE_OK) return fail(zip_error(a_, e.path));
    ++next_entry_;
    in_entry_ = true;
    entry_done_ = 0;
    return {};
  }
  // Closing writes the central directory. Any step after that is an error.
  if (!closed_) {
    closed_ = true;
    if (archive_write_close(a_) != ARCHIVE_OK) return fail(zip_error(a_, "closing"));
    return {};
  }
  return fail(err::Io{"zip: read past the end"});
}

Status ZipStream::read(std::uint64_t offset, std::span<std::uint8_t> out) {
  // Reads going forward carry on from the archive's current state. Example: after bytes 0..99 are
  // read, a read at 100 continues, but a read at 50 rebuilds the archive from the start.
  if (!a_ || offset < base_)
    if (auto ok = restart(); !ok) return ok;
  while (!out.empty()) {
    if (offset >= base_ + out_.size()) {
      // Nothing made here yet: drop what lies before the offset and make more.
      base_ += out_.size();
      out_.clear();
      if (auto ok = step(); !ok) return ok;
      continue;
    }
    const auto from = static_cast<std::size_t>(offset - base_);
    const std::size_t n = std::min(out.size(), out_.size() - from);
    std::memcpy(out.data(), out_.data() + from, n);
    out = out.subspan(n);
    offset += n;
  }
  // Keep only what follows the last byte handed out.
  const auto used = static_cast<std::size_t>(offset - base_);
  out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(used));
  base_ = offset;
  return {};
}

Result<std::uint64_t> ZipStream::measure(const std::vector<ZipEntry>& entries) {
  ZipStream z(entries, {});
  z.measuring_ = true;
  if (auto ok = z.restart(); !ok) return fail(ok.error());
  std::uint64_t total = 0;
  // Steps until the archive is closed and every entry is written, adding up each step's output.
  while (!(z.closed_ && z.next_entry_ == z.entries_.size())) {
    if (auto ok = z.step(); !ok) return fail(ok.error());
    total += z.out_.size();
    z.out_.clear();
  }
  return total;
}

}  // namespace quillmere::browser
