#pragma once
// What the staging code shares: entry paths split and joined, and the operations on a staging
// folder's own leftovers, every one relative to a folder descriptor and never through a link.

#include <string>
#include <string_view>
#include <vector>

#include "pack/disk.hpp"
#include "quillmere/error.hpp"

namespace quillmere::stage_paths {

using pack_disk::Fd;

std::vector<std::string> split(std::string_view path);
std::string join(std::string_view folder, std::string_view name);

// Opens something this receiver left on disk (`flags` without O_CREAT). Only a regular file of
// this user with a single link is opened; anything else is removed so that it is made afresh,
// and none is returned, as when nothing is there.
Result<Fd> open_own(int dir, const std::string& name, int flags, std::string_view shown);
// A folder inside `dir`, made when missing; a link or a file in its place, or a folder of another
// user, is refused.
Result<Fd> open_folder(int dir, const std::string& name, bool create, std::string_view shown);
// Removes `name` inside `dir` and everything below it, following no link. Gone already is fine.
Status remove_tree(int dir, const std::string& name, std::string_view shown);
// The same for a tree that ought to hold nothing but folders: a file left in it stops the
// removal, so that nothing the move into place missed is ever deleted.
Status remove_empty_folders(int dir, const std::string& name, std::string_view shown);
// Everything written so far on the file system of `fd` reaches the disk.
Status flush_file_system(int fd, std::string_view shown);

}  // namespace quillmere::stage_paths
