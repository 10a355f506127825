// Renaming without replacing, with a fallback for file systems that refuse RENAME_NOREPLACE.

#include "quillmere/rename.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quillmere {

int rename_noreplace(int from_dir, const char* from, int to_dir, const char* to) {
  if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno == EINVAL || errno == ENOSYS)
    return rename_noreplace_fallback(from_dir, from, to_dir, to);
  return errno;
}

int rename_noreplace_fallback(int from_dir, const char* from, int to_dir, const char* to) {
  struct stat st {};
  if (::fstatat(from_dir, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) {
    if (::linkat(from_dir, from, to_dir, to, 0) == 0) {
      // Both names hold the file now; dropping the old one completes the move.
      return ::unlinkat(from_dir, from, 0) == 0 ? 0 : errno;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return errno;
    // No hard links here: the name is taken first by an empty file made exclusively, which the
    // rename then replaces.
    const int reserved =
        ::openat(to_dir, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (reserved < 0) return errno;
    ::close(reserved);
    if (::renameat(from_dir, from, to_dir, to) == 0) return 0;
    const int e = errno;
    (void)::unlinkat(to_dir, to, 0);
    return e;
  }
  if (::mkdirat(to_dir, to, 0700) != 0) return errno;
  if (::renameat(from_dir, from, to_dir, to) == 0) return 0;
  const int e = errno;
  (void)::unlinkat(to_dir, to, AT_REMOVEDIR);  // only if still empty
  return e == ENOTEMPTY ? EEXIST : e;
}

}  // namespace quillmere
