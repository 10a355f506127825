// Walking a folder for packing: relative to descriptors of the folders already open, names kept
// as bytes (a path object per file costs several allocations), each file's metadata looked at
// once.

#include "walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "disk.hpp"
#include "quillmere/pack.hpp"
#include "quillmere/text.hpp"

namespace quillmere::pack_disk {

namespace fs = std::filesystem;

namespace {

struct DirClose {
  void operator()(DIR* d) const { ::closedir(d); }
};

class Walker {
 public:
  Walker(const fs::path& base, const ExcludeRules& rules, std::uint64_t max_entries)
      : base_(base), rules_(rules), max_entries_(max_entries) {}

  Result<Walked> run() {
    const int fd = ::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(io_error_errno(errno, path_text(base_)));
    std::string rel;
    auto held = folder(fd, rel);
    if (!held) return fail(held.error());
    return std::move(out_);
  }

 private:
  Error failed(int errnum, const std::string& rel) const {
    return io_error_errno(errnum, path_text(rel.empty() ? base_ : base_ / rel));
  }

  Status counted() {
    if (out_.files.size() + out_.folders.size() <= max_entries_) return {};
    return fail(err::NameRefused{
        path_text(base_),
        fmt::format("it holds more than {} files and folders, the most a pack may list",
                    max_entries_)});
  }

  // Walks the folder open as `fd` (taken over) at `rel`; whether it holds anything packed.
  Result<bool> folder(int fd, std::string& rel) {
    std::unique_ptr<DIR, DirClose> dir(::fdopendir(fd));
    if (!dir) {
      const int e = errno;
      ::close(fd);
      return fail(failed(e, rel));
    }
    bool holds = false;
    for (;;) {
      errno = 0;
      const dirent* d = ::readdir(dir.get());
      if (!d) {
        if (errno != 0) return fail(failed(errno, rel));
        return holds;
      }
      const std::string_view name = d->d_name;
      if (name == "." || name == "..") continue;
      const std::size_t mark = rel.size();
      if (!rel.empty()) rel += '/';
      rel += name;
      auto item = entry(::dirfd(dir.get()), *d, rel);
      rel.resize(mark);
      if (!item) return fail(item.error());
      holds = holds || *item;
    }
  }

  // One listing entry at `rel`; whether it adds anything to the pack.
  Result<bool> entry(int dir, const dirent& d, std::string& rel) {
    const std::string name = lossy_utf8(d.d_name);
    if (is_excluded_name(name)) {
      out_.left_out.add_name(name);
      return false;
    }
    unsigned char type = d.d_type;
    struct stat st {};
    // A file's size and mode need its metadata; a folder's or a link's type is in the listing,
    // where the file system keeps it.
    if (type == DT_UNKNOWN || type == DT_REG) {
      if (::fstatat(dir, d.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(failed(errno, rel));
      type = IFTODT(st.st_mode);
    }
    if (!rules_.empty() && rules_.leaves_out(lossy_utf8(rel), type == DT_DIR)) {
      out_.left_out.add_name(name);
      return false;
    }
    if (type == DT_LNK) {
      out_.left_out.add_link();
      return false;
    }
    if (type == DT_DIR) {
      const int sub = ::openat(dir, d.d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) return fail(failed(errno, rel));
      auto held = folder(sub, rel);
      if (!held) return fail(held.error());
      if (!*held) {
        out_.folders.push_back(rel);
        if (auto ok = counted(); !ok) return fail(ok.error());
      }
      return true;
    }
    if (type != DT_REG) {
      out_.left_out.add_special();
      return false;
    }
    // Unreadable now is unreadable when the send reads it: say so before anything starts.
    if (::faccessat(dir, d.d_name, R_OK, 0) != 0) return fail(failed(errno, rel));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    out_.total = out_.total > UINT64_MAX - size ? UINT64_MAX : out_.total + size;
    out_.files.push_back(PlannedFile{rel, {}, size, carried_mode(st.st_mode)});
    if (auto ok = counted(); !ok) return fail(ok.error());
    return true;
  }

  const fs::path& base_;
  const ExcludeRules& rules_;
  const std::uint64_t max_entries_;
  Walked out_;
};

}  // namespace

Result<Walked> walk_folder(const fs::path& folder, const ExcludeRules& rules,
                           std::uint64_t max_entries) {
  return Walker(folder, rules, max_entries).run();
}

}  // namespace quillmere::pack_disk
