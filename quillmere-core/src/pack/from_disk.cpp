// Packing files and folders from disk.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "disk.hpp"
#include "quillmere/exclude.hpp"
#include "quillmere/pack.hpp"
#include "quillmere/pack_plan.hpp"
#include "quillmere/text.hpp"

namespace quillmere {

namespace fs = std::filesystem;

namespace {

using pack_disk::components;
using pack_disk::Fd;
using pack_disk::path_text;

// read() that retries on interruption.
ssize_t read_some(int fd, std::uint8_t* to, std::size_t n) {
  // Returns the count read, 0 at end of file, or -1 with errno set; only EINTR is retried.
  for (;;) {
    const ssize_t r = ::read(fd, to, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

// Non-text kinds go through a file plan. Text kinds are read whole and must be valid UTF-8 before
// being packed as text.
Result<Pack> pack_file(const fs::path& path, PayloadKind kind, const PackOptions& options) {
  if (!is_text_kind(kind)) {
    auto plan = plan_file(path);
    if (!plan) return fail(plan.error());
    return pack_planned(*plan, options);
  }
  Bytes data;
  if (auto n = append_file(path, data); !n) return fail(n.error());
  if (!is_valid_utf8(as_chars(data))) return fail(err::NotUtf8{});
  return pack_text(kind, as_chars(data), options);
}

}  // namespace

// Appends the file's bytes to out and returns how many were appended. On a read error, out is cut
// back to its earlier length.
Result<std::uint64_t> append_file(const fs::path& path, Bytes& out) {
  const Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.get() < 0) return fail(io_error_errno(errno, path_text(path)));
  const std::size_t start = out.size();
  auto failed = [&] {
    const int e = errno;
    out.resize(start);  // leave `out` as it was
    return fail(io_error_errno(e, path_text(path)));
  };
  struct stat st {};
  // The stat size is trusted only for regular files. Anything else starts at 0 and is read
  // entirely in 64 KiB chunks below.
  const std::size_t expected =
      ::fstat(f.get(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0;
  // Room for the expected size is made up front, so a regular file is read straight into out
  // without extra copies.
  out.resize(start + expected);
  std::size_t got = 0;
  while (got < expected) {
    const ssize_t n = read_some(f.get(), out.data() + start + got, expected - got);
    if (n < 0) return failed();
    // End of file before the expected size means the file shrank; the resize below drops the
    // unread tail.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(start + got);
  // got is below expected only after end of file was seen. When they are equal (for example 0 for
  // a pipe), reading continues until read returns 0.
  if (got == expected) {
    // Size unknown, or the file grew meanwhile: read on to the end.
    std::uint8_t buf[65536];
    for (;;) {
      const ssize_t n = read_some(f.get(), buf, sizeof buf);
      if (n < 0) return failed();
      if (n == 0) break;
      out.insert(out.end(), buf, buf + n);
    }
  }
  return out.size() - start;
}

// Returns the final path component as text, or nothing when there is none or it is "..", "/" or a
// root. For example, "docs/" gives "docs", "a/.." gives nothing, and "/" gives nothing.
std::optional<std::string> last_component_text(const fs::path& path) {
  const auto parts = components(path);
  if (parts.empty()) return std::nullopt;
  const fs::path& last = parts.back();
  if (last == ".." || last == "/" || last.has_root_directory()) return std::nullopt;
  return path_text(last);
}

// Walks depth-first and appends every regular file under folder to out. Excluded names are skipped
// before any status lookup, and entries whose status cannot be read are skipped silently.
Status collect_files(const fs::path& folder, std::vector<fs::path>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(io_error(ec, path_text(folder)));
  // increment(ec) reports errors through ec instead of throwing; they are checked at the top of
  // the next pass.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(io_error(ec, path_text(folder)));
    const fs::path& entry = it->path();
    if (is_excluded_name(path_text(entry.filename()))) continue;
    std::error_code meta_ec;
    const fs::file_status st = fs::symlink_status(entry, meta_ec);
    if (meta_ec) continue;
    if (st.type() == fs::file_type::directory) {
      if (auto sub = collect_files(entry, out); !sub) return sub;
    } else if (st.type() == fs::file_type::regular) {
      out.push_back(entry);
    }
    // Links are never followed; devices, sockets and pipes are not content.
  }
  // This catches an error from the last increment, which ends the loop before the check inside it
  // runs.
  if (ec) return fail(io_error(ec, path_text(folder)));
  return {};
}

Result<Pack> pack_tree_files(const fs::path& folder, std::vector<fs::path> files,
                             const PackOptions& options) {
  auto plan = plan_tree(folder, std::move(files));
  if (!plan) return fail(plan.error());
  return pack_planned(*plan, options);
}

Error link_not_sent(const fs::path& link) {
  std::error_code ec;
  // If the link resolves, the message names the resolved target. Otherwise it names the raw link
  // text, or says the link itself could not be read.
  const fs::path resolved = fs::canonical(link, ec);
  if (!ec)
    return err::NameRefused{
        path_text(link),
        "a symbolic link is not sent; give what it points to instead: " + path_text(resolved)};
  const fs::path target = fs::read_symlink(link, ec);
  return err::NameRefused{path_text(link),
                          "a symbolic link is not sent, and this one points to " +
                              (ec ? std::string("nothing that can be read") : path_text(target)) +
                              ", which is not there"};
}

Result<Pack> pack_path(const fs::path& path, PayloadKind kind, const PackOptions& options) try {
  std::error_code ec;
  // symlink_status inspects the link itself, so a link is refused here instead of being followed.
  const fs::file_status st = fs::symlink_status(path, ec);
  if (ec) return fail(io_error(ec, path_text(path)));
  switch (st.type()) {
    case fs::file_type::symlink:
      return fail(link_not_sent(path));
    case fs::file_type::directory: {
      // Only the Tree kind accepts a directory, and only a regular file accepts the other kinds.
      if (kind != PayloadKind::Tree) return fail(err::KindMismatch{});
      // The walk every folder pack makes, so that a folder packs the same whichever way it
      // was chosen.
      auto planned = plan_folder(path, {});
      if (!planned) return fail(planned.error());
      return pack_planned(planned->plan, options);
    }
    case fs::file_type::regular:
      if (kind == PayloadKind::Tree) return fail(err::KindMismatch{});
      return pack_file(path, kind, options);
    default:
      // Devices, sockets, pipes and paths of unknown type are refused.
      return invalid_pack("not a file or directory");
  }
} catch (const std::bad_alloc&) {
  return fail(io_error_errno(ENOMEM));
}

}  // namespace quillmere
