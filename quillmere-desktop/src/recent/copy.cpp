// Copying kept content out to a folder the user chose. Nothing is ever overwritten: every target
// is created exclusively, and a name taken in the meantime moves on to the next free one.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "quillmere/filename.hpp"
#include "quillmere/rename.hpp"
#include "quillmere/text.hpp"
#include "recent/recent.hpp"
#include "recent/recent_internal.hpp"

namespace quillmere::desktop::recent {
namespace fs = std::filesystem;

namespace {

// Another process could keep taking the name we pick; give up after this many rounds.
constexpr int kCreateAttempts = 100;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now so that a failing close (a late write error) is reported.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

Error errno_error(std::string_view what, const fs::path& path) {
  return io_error_errno(errno, fmt::format("{} {}", what, path.string()));
}

Status copy_bytes(int from, int to, const fs::path& source, const fs::path& target) {
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(from, buf.data(), buf.size());
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error("cannot read", source));
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(errno_error("cannot write", target));
      }
      done += w;
    }
  }
}

}  // namespace

Result<fs::path> copy_new_file(const fs::path& source, const fs::path& wanted,
                               const NameChooser& choose) {
  std::error_code ec;
  fs::create_directories(wanted.parent_path(), ec);
  if (ec) return fail(io_error(ec, wanted.parent_path().string()));
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.get() < 0) return fail(errno_error("cannot open", source));
  // The copy is no more open than its source (a received key stays its owner's, a program stays
  // runnable), less the umask; never setuid, setgid or sticky.
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return fail(errno_error("cannot open", source));
  const mode_t bits = st.st_mode & 0777;

  fs::path target = choose(wanted);
  for (int attempt = 0;; ++attempt) {
    // O_EXCL also refuses a symbolic link at the name, dangling or not.
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, bits));
    if (out.get() < 0) {
      if (errno == EEXIST && attempt + 1 < kCreateAttempts) {
        target = choose(wanted);
        continue;
      }
      return fail(errno_error("cannot create", target));
    }
    Status copied = copy_bytes(in.get(), out.get(), source, target);
    if (copied && out.close() != 0) copied = fail(errno_error("cannot write", target));
    if (!copied) {
      fs::remove(target, ec);  // ours: created exclusively above
      return fail(copied.error());
    }
    return target;
  }
}

namespace {

Result<fs::path> make_new_folder(const fs::path& wanted) {
  std::error_code ec;
  fs::create_directories(wanted.parent_path(), ec);
  if (ec) return fail(io_error(ec, wanted.parent_path().string()));
  fs::path target = unique(wanted);
  for (int attempt = 0;; ++attempt) {
    if (::mkdir(target.c_str(), 0777) == 0) return target;
    if (errno == EEXIST && attempt + 1 < kCreateAttempts) {
      target = unique(wanted);
      continue;
    }
    return fail(errno_error("cannot create", target));
  }
}

}  // namespace

Result<fs::path> save_copy(const RecentItem& item, const fs::path& dest) {
  const auto files = item.files();
  const fs::path kept = item.dir() / "files";
  if (files.size() == 1)
    return copy_new_file(files[0], dest / files[0].lexically_relative(kept), unique);

  const fs::path wanted = dest / safe_name(item.title);
  if (files.empty()) return unique(wanted);  // nothing to copy, nothing created
  auto folder = make_new_folder(wanted);
  if (!folder) return folder;
  for (const auto& f : files) {
    auto written = copy_new_file(f, *folder / f.lexically_relative(kept), unique);
    if (!written) return fail(written.error());
  }
  return folder;
}

namespace {

// Copies the file or folder `source` to a new place made free from `wanted`; returns where it
// went. A folder is made exclusively, then filled; on failure what was made is removed.
Result<fs::path> copy_anew(const fs::path& source, const fs::path& wanted) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(source, ec)))
    return copy_new_file(source, wanted, unique);
  auto folder = make_new_folder(wanted);
  if (!folder) return folder;
  fs::recursive_directory_iterator it(source, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    const fs::path target = *folder / it->path().lexically_relative(source);
    if (fs::is_directory(st)) {
      fs::create_directories(target, ec);
    } else if (fs::is_regular_file(st)) {
      auto copied = copy_new_file(it->path(), target, unique);
      if (!copied) {
        fs::remove_all(*folder, ec);
        return fail(copied.error());
      }
    }  // a placed arrival holds no links; anything else is not the user's content
  }
  if (ec) {
    const Error e = io_error(ec, source.string());
    fs::remove_all(*folder, ec);
    return fail(e);
  }
  return folder;
}

}  // namespace

Result<fs::path> move_saved(const RecentItem& item, const fs::path& dest) {
  if (!item.saved_to) return fail(err::Io{"it is no longer anywhere to move from"});
  const fs::path source(*item.saved_to);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(source, ec)))
    return fail(err::Io{fmt::format("{} is no longer there", source.string())});
  const fs::path wanted = dest / source.filename();
  if (fs::equivalent(source.parent_path(), dest, ec)) return source;  // already there
  fs::create_directories(dest, ec);
  if (ec) return fail(io_error(ec, dest.string()));
  fs::path target = unique(wanted);
  fs::path moved;
  for (int attempt = 0;; ++attempt) {
    const int rc = rename_noreplace(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str());
    if (rc == 0) {
      moved = target;
      break;
    }
    if (rc == EEXIST && attempt + 1 < kCreateAttempts) {
      target = unique(wanted);
      continue;
    }
    if (rc != EXDEV)
      return fail(io_error_errno(rc, fmt::format("cannot move to {}", target.string())));
    // Another disk: copied in full first, so that a failure leaves the original whole.
    auto copied = copy_anew(source, wanted);
    if (!copied) return fail(copied.error());
    fs::remove_all(source, ec);
    moved = *copied;
    break;
  }
  set_saved_to(item.id, lossy_utf8(moved.string()));
  return moved;
}

}  // namespace quillmere::desktop::recent
