#pragma once
// Renaming that never replaces anything: what a receiver moves into place may take a free name,
// but never the place of a file or folder that is already there.

namespace quillmere {

// Moves `from` (inside the folder open as `from_dir`) to `to` (inside `to_dir`); returns 0, or
// the errno: EEXIST when `to` is taken. File systems that cannot promise this atomically (NFS
// answers renameat2's RENAME_NOREPLACE with EINVAL) get rename_noreplace_fallback.
int rename_noreplace(int from_dir, const char* from, int to_dir, const char* to);
// The same without RENAME_NOREPLACE: a file is linked under the new name (which fails on a taken
// name) and then unlinked from the old one; a folder is renamed onto an empty folder made for it
// exclusively (a rename may replace only an empty folder, and this one is ours).
int rename_noreplace_fallback(int from_dir, const char* from, int to_dir, const char* to);

}  // namespace quillmere
