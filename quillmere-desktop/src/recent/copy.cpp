// Copying kept content out to a folder the user chose. Nothing is ever overwritten: every target
// is created exclusively, and a name taken in the meantime moves on to the next free one.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "quillmere/filename.hpp"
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

}  // namespace quillmere::desktop::recent
