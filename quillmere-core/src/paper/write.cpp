// write_paper: the page for a pending pack, written into a folder under a fresh name.

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "quillmere/date.hpp"
#include "quillmere/filename.hpp"
#include "quillmere/paper.hpp"
#include "quillmere/seal.hpp"

namespace quillmere {

namespace fs = std::filesystem;

namespace {

// Creates the file exclusively and never through a link, so that an existing file, or one
// appearing between choosing the name and writing, is never overwritten. EEXIST says "try
// another name".
Status write_new_file(const fs::path& path, ByteView bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(io_error_errno(errno, path.string()));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return fail(io_error_errno(e, path.string()));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(path.c_str());
    return fail(io_error_errno(e, path.string()));
  }
  return {};
}

}  // namespace

Result<fs::path> write_paper(ByteView to_print, ByteView pack, std::string_view title, bool letter,
                             const fs::path& folder) {
  const PaperLabels labels = paper_labels(pack, title);
  PaperOptions options{labels.name, labels.lines, local_date(), letter};
  auto sheet = paper_pdf(to_print, options);
  if (!sheet) return fail(sheet.error());

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(create_directories_error(ec, folder.string()));

  const std::string label = is_sealed(to_print) ? std::string("protected") : safe_name(title);
  const fs::path wanted = folder / fmt::format("Quillmere paper - {}.pdf", label);
  // A name taken between unique() and the write is simply chosen again.
  for (int attempt = 0;; ++attempt) {
    const fs::path path = unique(wanted);
    auto written = write_new_file(path, sheet->pdf);
    if (written) return path;
    const auto* io = written.error().get_if<err::Io>();
    const bool taken_meanwhile = io != nullptr && attempt < 16 &&
                                 fs::symlink_status(path, ec).type() != fs::file_type::not_found;
    if (!taken_meanwhile) return fail(written.error());
  }
}

}  // namespace quillmere
