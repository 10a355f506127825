// Writing a staging folder: payload bytes into the entries they belong to, in payload order;
// going on from what an earlier run left; and sealing it once every byte has been checked.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "state.hpp"

namespace quillmere {

using stage_paths::Fd;

namespace {

constexpr std::size_t kReadStep = std::size_t{1} << 20;

// 0, or the errno of the failed write (a short write that makes no progress is EIO).
int pwrite_whole(int fd, ByteView data, std::uint64_t at) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    data = data.subspan(static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  return 0;
}

std::pair<std::string, std::string> folder_and_name(const std::string& staged) {
  const std::size_t slash = staged.rfind('/');
  if (slash == std::string::npos) return {"", staged};
  return {staged.substr(0, slash), staged.substr(slash + 1)};
}

// The folder an entry lives in, open (made when missing); the last one is kept for the next.
Result<int> entry_folder(Stage::State& s, const std::string& folder) {
  if (folder.empty()) return s.files.get();
  if (s.last_folder.get() < 0 || s.last_folder_rel != folder) {
    auto dir = s.folder_of(folder, true);
    if (!dir) return fail(dir.error());
    s.last_folder = std::move(*dir);
    s.last_folder_rel = folder;
  }
  return s.last_folder.get();
}

// Opens an entry's file to write it from `at` bytes in: made exclusively when it starts there,
// else the file an earlier run left, reopened only when it is still this receiver's own.
Status open_entry(Stage::State& s, const StagedEntry& e, std::uint64_t at) {
  const auto [folder, name] = folder_and_name(e.staged);
  auto dir = entry_folder(s, folder);
  if (!dir) return fail(dir.error());
  Fd fd;
  if (at == 0) {
    // A file the pack gives permission bits is never more open than them, even while staged;
    // the owner keeps read and write until the move into place, so that a later run can go on
    // writing it (see apply_modes).
    const std::optional<std::uint32_t> mode = s.manifest.entries[e.index].mode;
    const mode_t bits = mode ? static_cast<mode_t>((*mode & 0777) | 0600) : 0666;
    fd = Fd(
        ::openat(*dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, bits));
    if (fd.get() < 0) {
      // Two entries that this disk takes for one name (beyond letter case: a Mac's normalised
      // Unicode); never written over one another.
      if (errno == EEXIST)
        return fail(err::Io{s.shown_file(e) + ": another entry has this name on this disk"});
      return fail(io_error_errno(errno, s.shown_file(e)));
    }
  } else {
    auto own = stage_paths::open_own(*dir, name, O_WRONLY, s.shown_file(e));
    if (!own) return fail(own.error());
    if (own->get() < 0) return fail(err::Io{s.shown_file(e) + ": changed while it was staged"});
    fd = std::move(*own);
    if (::ftruncate(fd.get(), static_cast<off_t>(at)) != 0)
      return fail(io_error_errno(errno, s.shown_file(e)));
  }
  s.file = std::make_shared<Fd>(std::move(fd));
  s.file_end = s.handed_to = at;
  return {};
}

}  // namespace

Status Stage::write(std::uint64_t at, ByteView data) {
  State& s = *s_;
  while (!data.empty()) {
    while (s.cursor < s.filled.size()) {
      const StagedEntry& e = s.layout.entries[s.filled[s.cursor]];
      if (e.offset + e.size > at) break;
      if (auto ok = s.close_file(); !ok) return ok;
      ++s.cursor;
    }
    if (s.cursor == s.filled.size()) return {};  // past the last entry: kept nowhere
    const StagedEntry& e = s.layout.entries[s.filled[s.cursor]];
    if (at < e.offset) {  // between entries: kept nowhere
      const auto skip =
          static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), e.offset - at));
      at += skip;
      data = data.subspan(skip);
      continue;
    }
    if (!s.file) {
      if (auto ok = open_entry(s, e, at - e.offset); !ok) return ok;
    }
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), e.offset + e.size - at));
    // The entry's path is only made into text when there is something to say about it: a folder
    // of small files is thousands of writes.
    if (const int err = pwrite_whole(s.file->get(), data.first(n), at - e.offset); err != 0)
      return fail(io_error_errno(err, s.shown_file(e)));
    s.file_end = at - e.offset + n;
    if (s.file_end - s.handed_to >= WriteBehind::kStep) {
      s.write_behind.written(s.file, s.handed_to, s.file_end);
      s.handed_to = s.file_end;
    }
    at += n;
    data = data.subspan(n);
  }
  return {};
}

Result<std::uint64_t> Stage::staged_prefix(const std::function<void(ByteView)>& hash) try {
  State& s = *s_;
  if (auto ok = s.close_file(); !ok) return fail(ok.error());
  s.cursor = 0;
  std::vector<bool> keep(s.layout.entries.size(), false);
  std::uint64_t expected = 0;
  // A compressed payload cannot be hashed again from what it expanded to: it starts again.
  if (s.manifest.codec == Codec::None) {
    Bytes buf(kReadStep);
    for (const std::size_t i : s.filled) {
      const StagedEntry& e = s.layout.entries[i];
      if (e.offset != expected) break;  // a gap: its bytes were never kept
      const auto [folder, name] = folder_and_name(e.staged);
      Fd dir;
      if (!folder.empty()) {
        auto found = s.folder_of(folder, false);
        if (!found) break;
        dir = std::move(*found);
      }
      auto fd = stage_paths::open_own(folder.empty() ? s.files.get() : dir.get(), name, O_RDWR,
                                      s.shown_file(e));
      if (!fd) return fail(fd.error());
      if (fd->get() < 0) break;
      std::uint64_t held = 0;
      while (held < e.size) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), e.size - held));
        const ssize_t n = ::pread(fd->get(), buf.data(), want, static_cast<off_t>(held));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(io_error_errno(errno, s.shown_file(e)));
        if (n == 0) break;
        hash(ByteView(buf.data(), static_cast<std::size_t>(n)));
        held += static_cast<std::uint64_t>(n);
      }
      if (::ftruncate(fd->get(), static_cast<off_t>(held)) != 0)
        return fail(io_error_errno(errno, s.shown_file(e)));
      keep[i] = held > 0;
      expected = e.offset + held;
      if (held < e.size) break;
    }
  }
  if (auto ok = s.remove_entries(keep); !ok) return fail(ok.error());
  return expected;
} catch (const std::bad_alloc&) {
  return fail(io_error_errno(ENOMEM));
}

Status Stage::seal(const Digest& digest) {
  State& s = *s_;
  if (auto ok = s.close_file(); !ok) return ok;
  for (const StagedEntry& e : s.layout.entries) {
    if (e.size != 0) continue;
    if (auto ok = open_entry(s, e, 0); !ok) return ok;
    if (auto ok = s.close_file(); !ok) return ok;
  }
  s.last_folder = Fd();
  s.write_behind.clear();
  // Every entry reaches the disk before the marker says so.
  if (auto ok = stage_paths::flush_file_system(s.folder.get(), s.shown()); !ok) return ok;
  if (::unlinkat(s.folder.get(), kStageMarker, 0) != 0 && errno != ENOENT)
    return fail(io_error_errno(errno, s.shown(kStageMarker)));
  Fd marker(::openat(s.folder.get(), kStageMarker,
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (marker.get() < 0) return fail(io_error_errno(errno, s.shown(kStageMarker)));
  const std::string hex = to_hex(digest);
  if (const int err = pwrite_whole(marker.get(), as_bytes(hex), 0); err != 0)
    return fail(io_error_errno(err, s.shown(kStageMarker)));
  if (::fsync(marker.get()) != 0 || ::fsync(s.folder.get()) != 0)
    return fail(io_error_errno(errno, s.shown(kStageMarker)));
  s.verified = true;
  return {};
}

}  // namespace quillmere
