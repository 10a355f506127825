#pragma once
// What packing from disk and unpacking to disk share: paths as text and components, and owned
// descriptors.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "quillmere/text.hpp"

namespace quillmere::pack_disk {

// A path as shown in errors: its bytes as UTF-8, invalid sequences replaced.
inline std::string path_text(const std::filesystem::path& p) {
  return lossy_utf8(p.native());
}

// The components of a path with empty ones (from a trailing "/") and "." left out.
inline std::vector<std::filesystem::path> components(const std::filesystem::path& p) {
  std::vector<std::filesystem::path> parts;
  for (const std::filesystem::path& c : p)
    if (!c.empty() && c != ".") parts.push_back(c);
  return parts;
}

// A file descriptor closed when dropped.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace quillmere::pack_disk
