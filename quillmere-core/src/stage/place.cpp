// Moving a verified staging folder into place: a folder the destination lacks moves in one
// rename, one it has is merged into file by file, a taken name gets the first free numbered one,
// and nothing is ever replaced. What an earlier run already moved is no longer staged and is
// passed over, so a move cut off part way is finished by running it again.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <unordered_map>

#include "../pack/writer.hpp"
#include "quillmere/filename.hpp"
#include "quillmere/pathsafe.hpp"
#include "quillmere/rename.hpp"
#include "state.hpp"

namespace quillmere {

using stage_paths::Fd;
using stage_paths::join;

namespace {

// What became of a staged folder.
struct FolderFate {
  enum Kind { Moved, Merged, Gone } kind = Gone;
  std::string dest;  // its path below the destination (Moved, Merged)
  std::string name;  // its name there
};

class Mover {
 public:
  Mover(Stage::State& s, Placed& out) : s_(s), out_(out) {}

  Status move_entry(const StagedEntry& e);

 private:
  Result<FolderFate> place_folder(int from, int to, const std::string& staged,
                                  const std::string& dest_parent, const std::string& name);
  std::string wanted(const std::string& staged, const std::string& name) const {
    auto it = s_.layout.wanted.find(staged);
    return it == s_.layout.wanted.end() ? name : it->second;
  }
  std::string shown(const std::string& dest_rel) const {
    return pack_disk::path_text(s_.dest_path / dest_rel);
  }
  void record(const StagedEntry& e, const std::string& final_path) {
    ++out_.moved;
    if (final_path != e.path) out_.renamed.emplace_back(e.index, final_path);
    if (e.case_clash) out_.case_clashes.push_back(e.index);
  }

  Stage::State& s_;
  Placed& out_;
  std::unordered_map<std::string, FolderFate> folders_;  // by staged path
  // The pair of folders the last file moved between, for the next file of the same folder.
  std::string open_key_, open_dest_;
  Fd open_from_, open_to_;
};

Result<FolderFate> Mover::place_folder(int from, int to, const std::string& staged,
                                       const std::string& dest_parent, const std::string& name) {
  struct stat st {};
  if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return FolderFate{};  // moved whole by an earlier run
    return fail(io_error_errno(errno, s_.shown(std::string(kStageFiles) + "/" + staged)));
  }
  const std::string want = wanted(staged, name);
  std::string candidate = want;
  for (unsigned n = 2;;) {
    const std::string rel = join(dest_parent, candidate);
    if (::fstatat(to, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) return fail(err::SymlinkEscape{shown(rel)});
      if (S_ISDIR(st.st_mode)) return FolderFate{FolderFate::Merged, rel, candidate};
      candidate = numbered_name(want, n++, true);
      continue;
    }
    if (errno != ENOENT) return fail(io_error_errno(errno, shown(rel)));
    const int e = rename_noreplace(from, name.c_str(), to, candidate.c_str());
    if (e == 0) return FolderFate{FolderFate::Moved, rel, candidate};
    if (e != EEXIST) return fail(io_error_errno(e, shown(rel)));  // taken meanwhile: look again
  }
}

Status Mover::move_entry(const StagedEntry& e) {
  const auto parts = stage_paths::split(e.staged);
  const std::size_t folders = parts.size() - 1;
  const std::string folder_key = e.staged.substr(0, e.staged.size() - parts.back().size());
  std::string dest_folder;
  if (folder_key != open_key_ || open_from_.get() < 0) {
    open_key_.clear();
    int from = s_.files.get(), to = s_.dest.get();
    Fd hold_from, hold_to;
    std::string staged;
    for (std::size_t k = 0; k < folders; ++k) {
      staged = join(staged, parts[k]);
      auto known = folders_.find(staged);
      if (known == folders_.end()) {
        auto fate = place_folder(from, to, staged, dest_folder, parts[k]);
        if (!fate) return fail(fate.error());
        known = folders_.emplace(staged, std::move(*fate)).first;
      }
      const FolderFate& fate = known->second;
      if (fate.kind == FolderFate::Gone) return {};
      if (fate.kind == FolderFate::Moved) {
        // It went with its folder: its final path is the folder's and the rest of its own.
        record(e, fate.dest + e.staged.substr(staged.size()));
        return {};
      }
      dest_folder = fate.dest;
      Fd next_from(
          ::openat(from, parts[k].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next_from.get() < 0) return fail(io_error_errno(errno, s_.shown_file(e)));
      Fd next_to(::openat(to, fate.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next_to.get() < 0) {
        if (errno == ELOOP || errno == ENOTDIR) return fail(err::SymlinkEscape{shown(fate.dest)});
        return fail(io_error_errno(errno, shown(fate.dest)));
      }
      hold_from = std::move(next_from);
      hold_to = std::move(next_to);
      from = hold_from.get();
      to = hold_to.get();
    }
    open_from_ = hold_from.get() >= 0 ? std::move(hold_from) : Fd(::dup(from));
    open_to_ = hold_to.get() >= 0 ? std::move(hold_to) : Fd(::dup(to));
    open_key_ = folder_key;
    open_dest_ = dest_folder;
  }
  dest_folder = open_dest_;
  const std::string& name = parts.back();
  const std::string want = wanted(e.staged, name);
  std::string candidate = want;
  for (unsigned n = 2;;) {
    const int r =
        rename_noreplace(open_from_.get(), name.c_str(), open_to_.get(), candidate.c_str());
    if (r == 0) {
      record(e, join(dest_folder, candidate));
      return {};
    }
    if (r == ENOENT) return {};  // moved by an earlier run
    const std::string rel = join(dest_folder, candidate);
    if (r != EEXIST) return fail(io_error_errno(r, shown(rel)));
    struct stat st {};
    if (::fstatat(open_to_.get(), candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
      return fail(err::SymlinkEscape{shown(rel)});
    candidate = numbered_name(want, n++, false);
  }
}

// Gives each staged file that the pack gives permission bits exactly those bits, less the umask
// (staging kept the owner's read and write). Files moved by an earlier run are passed over, and
// running it twice changes nothing: the bits are taken off the mode the file has.
Status apply_modes(Stage::State& s) {
  std::string open_rel = "\n";  // no folder has this path
  Fd dir;
  for (const StagedEntry& e : s.layout.entries) {
    const std::optional<std::uint32_t> mode = s.manifest.entries[e.index].mode;
    if (!mode) continue;
    const auto parts = stage_paths::split(e.staged);
    const std::string rel = e.staged.substr(0, e.staged.size() - parts.back().size());
    if (rel != open_rel) {
      open_rel = rel;
      dir = Fd(::dup(s.files.get()));
      for (std::size_t k = 0; k + 1 < parts.size() && dir.get() >= 0; ++k)
        dir = Fd(::openat(dir.get(), parts[k].c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (dir.get() < 0 && errno != ENOENT) return fail(io_error_errno(errno, s.shown_file(e)));
    }
    if (dir.get() < 0) continue;  // its folder moved whole by an earlier run
    struct stat st {};
    if (::fstatat(dir.get(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return fail(io_error_errno(errno, s.shown_file(e)));
    }
    if (!S_ISREG(st.st_mode)) continue;
    const mode_t now = st.st_mode & 0777;
    const mode_t want = now & ~(0600 & ~static_cast<mode_t>(*mode & 0777));
    if (want != now && ::fchmodat(dir.get(), parts.back().c_str(), want, 0) != 0)
      return fail(io_error_errno(errno, s.shown_file(e)));
  }
  return {};
}

// Makes the empty folders the pack carries below `root` (the destination, or the staged files
// when they move as one folder), as unpacking makes any folder.
Status make_empty_folders(const Manifest& m, int root, const std::filesystem::path& shown) {
  if (m.folders.empty()) return {};
  pack_disk::Writer writer(root, shown);
  for (const std::string& folder : m.folders) {
    auto clean = sanitize_relative_path(folder);
    if (!clean) return fail(clean.error());
    if (auto made = writer.make_folder(*clean); !made) return fail(made.error());
  }
  return {};
}

}  // namespace

Result<Placed> Stage::place(const PlaceOptions& options) try {
  State& s = *s_;
  if (!s.verified) return fail(err::Io{s.shown() + ": not verified; nothing moved"});
  if (auto ok = s.close_file(); !ok) return fail(ok.error());
  s.write_behind.clear();
  s.last_folder = Fd();
  if (s.files.get() >= 0) {
    if (auto ok = apply_modes(s); !ok) return fail(ok.error());
  }
  Placed out;
  if (options.folder_name) {
    if (s.files.get() >= 0) {
      if (auto ok = make_empty_folders(s.manifest, s.files.get(), s.dest_path); !ok)
        return fail(ok.error());
    }
    const std::string& want = *options.folder_name;
    std::string candidate = want;
    for (unsigned n = 2;;) {
      const int r = rename_noreplace(s.folder.get(), kStageFiles, s.dest.get(), candidate.c_str());
      if (r == 0 || r == ENOENT) break;  // ENOENT: moved by an earlier run
      if (r != EEXIST)
        return fail(io_error_errno(r, pack_disk::path_text(s.dest_path / candidate)));
      candidate = numbered_name(want, n++, true);
    }
    out.folder = candidate;
    out.moved = s.layout.entries.size();
    if (options.progress) options.progress(out.moved, out.moved);
  } else {
    Mover mover(s, out);
    const std::size_t total = s.layout.entries.size();
    for (std::size_t i = 0; i < total; ++i) {
      if (auto ok = mover.move_entry(s.layout.entries[i]); !ok) return fail(ok.error());
      if (options.progress) options.progress(i + 1, total);
    }
    if (auto ok = make_empty_folders(s.manifest, s.dest.get(), s.dest_path); !ok)
      return fail(ok.error());
  }
  std::sort(out.renamed.begin(), out.renamed.end());
  std::sort(out.case_clashes.begin(), out.case_clashes.end());
  // The new names reach the disk before the staging folder goes, and both before the caller
  // reports anything as kept.
  if (auto ok = stage_paths::flush_file_system(s.dest.get(), s.shown()); !ok)
    return fail(ok.error());
  s.files = Fd();
  if (auto ok =
          stage_paths::remove_empty_folders(s.folder.get(), kStageFiles, s.shown(kStageFiles));
      !ok)
    return fail(ok.error());
  for (const char* name : {kStageHead, kStageMarker})
    if (::unlinkat(s.folder.get(), name, 0) != 0 && errno != ENOENT)
      return fail(io_error_errno(errno, s.shown(name)));
  s.folder = Fd();
  if (::unlinkat(s.dest.get(), s.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
    return fail(io_error_errno(errno, s.shown()));
  if (::fsync(s.dest.get()) != 0) return fail(io_error_errno(errno, s.shown()));
  return out;
} catch (const std::bad_alloc&) {
  return fail(io_error_errno(ENOMEM));
}

}  // namespace quillmere
