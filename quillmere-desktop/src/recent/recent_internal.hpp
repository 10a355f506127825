#pragma once
// Helpers shared by the files of the history module.

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "quillmere/error.hpp"

namespace quillmere::desktop::recent {

// The list of a listed item, in its folder.
inline constexpr const char* kListFile = "list.json";

// Writes a PNG of at most 256 x 256 pixels of `image` to `out`; false on any failure.
bool make_thumbnail(const std::filesystem::path& image, const std::filesystem::path& out);

// Workers record long transfers (copying or unpacking gigabytes) while the interface may change
// the list: every read-modify-write of the list holds this lock, and an item whose folder is
// still being filled is marked so that `store` does not take its folder for an orphan.
std::unique_lock<std::recursive_mutex> lock_list();
class Filling {
 public:
  explicit Filling(std::string id);
  Filling(const Filling&) = delete;
  Filling& operator=(const Filling&) = delete;
  ~Filling();

 private:
  std::string id_;
};

// Picks a name for a new file from the wanted one (normally `unique`).
using NameChooser = std::function<std::filesystem::path(const std::filesystem::path&)>;

// Copies `source` into a new file created exclusively at the chosen name; when that name has
// been taken in the meantime, chooses again. Returns the path written; a partly written target
// is removed.
Result<std::filesystem::path> copy_new_file(const std::filesystem::path& source,
                                            const std::filesystem::path& wanted,
                                            const NameChooser& choose);

}  // namespace quillmere::desktop::recent
