// Opening a staging folder: a new one for a checked head, or the one an earlier run left, taken
// only when it is this user's and its head is whole and sound.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "quillmere/pack_file.hpp"
#include "state.hpp"

namespace quillmere {

namespace fs = std::filesystem;
using stage_paths::Fd;

namespace {

// Loops until every byte is written and retries on EINTR. A write that returns 0 is reported as
// EIO, so a disk that accepts nothing ends the loop instead of spinning.
Status write_whole(int fd, ByteView data, std::string_view shown) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(io_error_errno(n < 0 ? errno : EIO, shown));
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// The whole of an open file, at most `cap` bytes; none when it is longer.
Result<std::optional<Bytes>> read_small(int fd, std::uint64_t cap, std::string_view shown) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(io_error_errno(errno, shown));
  // The size is checked before allocating, so an oversized file costs no memory and reads as none
  // rather than as an error.
  if (static_cast<std::uint64_t>(st.st_size) > cap) return std::optional<Bytes>();
  Bytes out(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(io_error_errno(errno, shown));
    // A file that shrinks after fstat ends the loop early, and the resize below trims the buffer
    // to what was read. The result can therefore be shorter than st_size said.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return std::optional<Bytes>(std::move(out));
}

// The header and manifest in a head file, checked; none when they are not whole and sound. The
// pack's size is the manifest's own here: the offer's is compared by whoever offers the bytes.
std::optional<Manifest> sound_head(ByteView head) {
  auto len = pack_head_length(head);
  // The head must be exactly as long as it declares: a head cut short, or one with trailing bytes,
  // is not sound.
  if (!len || *len != head.size()) return std::nullopt;
  auto manifest = check_pack_head(head, std::nullopt);
  if (!manifest || !check_entries(*manifest)) return std::nullopt;
  return std::move(*manifest);
}

}  // namespace

// Path text of the staging folder, with "/" and `below` appended when `below` is not empty.
std::string Stage::State::shown(std::string_view below) const {
  std::string s = pack_disk::path_text(dest_path / name);
  if (!below.empty()) s += "/" + std::string(below);
  return s;
}

std::string Stage::State::shown_file(const StagedEntry& e) const {
  return shown(std::string(kStageFiles) + "/" + e.staged);
}

Status Stage::State::close_file() {
  if (!file) return {};
  // The part not yet handed to the disk (file_end − handed_to) becomes a range when it is at least
  // kSmall. Otherwise it only adds to a count that syncs the whole file system once enough small
  // writes pile up.
  if (file_end - handed_to >= WriteBehind::kSmall)
    write_behind.written(file, handed_to, file_end);
  else
    write_behind.small_written(folder.get(), file_end - handed_to);
  // This drops only this State's share; write_behind may still hold the descriptor until its range
  // has been waited for.
  file.reset();
  return {};
}

Result<Fd> Stage::State::folder_of(const std::string& rel, bool create) {
  Fd current;
  std::string at;
  // Each part is opened below the one before, starting from files/. The path text used in errors
  // grows by one part at a time.
  for (const std::string& part : stage_paths::split(rel)) {
    at = stage_paths::join(at, part);
    auto next = stage_paths::open_folder(current.get() >= 0 ? current.get() : files.get(), part,
                                         create, shown(std::string(kStageFiles) + "/" + at));
    if (!next) return fail(next.error());
    current = std::move(*next);
  }
  if (current.get() >= 0) return current;
  // An empty `rel` still yields a descriptor the caller owns: a duplicate of files/.
  return Fd(::dup(files.get()));
}

Status Stage::State::remove_entries(const std::vector<bool>& keep) {
  // The cached folder is dropped first, so later writes reopen folders instead of using one held
  // across removals.
  last_folder = Fd();
  last_folder_rel.clear();
  for (std::size_t i = 0; i < layout.entries.size(); ++i) {
    if (keep[i]) continue;
    const StagedEntry& e = layout.entries[i];
    const std::size_t slash = e.staged.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : e.staged.substr(0, slash);
    Fd dir;
    if (folder.empty()) {
      dir = Fd(::dup(files.get()));
    } else {
      auto found = folder_of(folder, false);
      if (!found) continue;  // its folder is not there, so neither is it
      dir = std::move(*found);
    }
    // When there is no slash, npos + 1 wraps to 0, so the name is the whole staged path.
    const std::string name = e.staged.substr(slash + 1);
    if (::unlinkat(dir.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
      // Unlinking a folder fails with EISDIR (or EPERM), and then it is removed as a tree. ENOENT
      // means the entry was never written.
      if (errno != EISDIR && errno != EPERM) return fail(io_error_errno(errno, shown_file(e)));
      if (auto ok = stage_paths::remove_tree(dir.get(), name, shown_file(e)); !ok) return ok;
    }
  }
  return {};
}

// A moved-from Stage holds a null State, so its accessors must not be called.
Stage::Stage(std::unique_ptr<State> s) : s_(std::move(s)) {}
Stage::Stage(Stage&&) noexcept = default;
Stage& Stage::operator=(Stage&&) noexcept = default;
Stage::~Stage() = default;

const Manifest& Stage::manifest() const {
  return s_->manifest;
}
const StageLayout& Stage::layout() const {
  return s_->layout;
}
ByteView Stage::head() const {
  return s_->head;
}
bool Stage::verified() const {
  return s_->verified;
}
fs::path Stage::path() const {
  return s_->dest_path / s_->name;
}

Result<std::optional<Stage>> Stage::find(int dest_fd, const fs::path& dest,
                                         const Digest& digest) try {
  auto s = std::make_unique<State>();
  s->dest = Fd(::dup(dest_fd));
  s->dest_path = dest;
  s->name = stage_name(digest);
  // This open only sorts out what is under the name. The folder kept is the one opened next by
  // stage_paths::open_folder.
  Fd folder(::openat(dest_fd, s->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) {
    if (errno == ENOENT) return std::optional<Stage>();
    if (errno != ELOOP && errno != ENOTDIR) return fail(io_error_errno(errno, s->shown()));
    // A link or a file under the name: not a staging folder this receiver made.
    if (::unlinkat(dest_fd, s->name.c_str(), 0) != 0 && errno != ENOENT)
      return fail(io_error_errno(errno, s->shown()));
    return std::optional<Stage>();
  }
  auto checked = stage_paths::open_folder(dest_fd, s->name, false, s->shown());
  if (!checked) return fail(checked.error());
  s->folder = std::move(*checked);
  // Touched, so that a staging folder in use is never taken for a stale one.
  (void)::futimens(s->folder.get(), nullptr);
  // The Stage exists before the head is read, so that discard() can remove the folder when the
  // head proves unusable.
  Stage stage(std::move(s));
  State& st = *stage.s_;
  auto head = stage_paths::open_own(st.folder.get(), kStageHead, O_RDONLY, st.shown(kStageHead));
  if (!head) return fail(head.error());
  std::optional<Manifest> manifest;
  // A negative descriptor without an error means no head to read; the manifest stays empty and the
  // folder is discarded below.
  if (head->get() >= 0) {
    auto bytes =
        read_small(head->get(), kPackHeaderLen + std::uint64_t{0xFFFFFFFF}, st.shown(kStageHead));
    if (!bytes) return fail(bytes.error());
    if (*bytes) {
      manifest = sound_head(**bytes);
      // The bytes are moved only after sound_head has read them.
      st.head = std::move(**bytes);
    }
  }
  if (!manifest) {
    // Cut off before its head was whole (or not one of ours): nothing in it can be used.
    stage.discard();
    return std::optional<Stage>();
  }
  st.manifest = std::move(*manifest);
  st.layout = plan_stage(st.manifest);
  // Made when missing: a sound head without files/ just means nothing was written yet.
  auto files = stage_paths::open_folder(st.folder.get(), kStageFiles, true, st.shown(kStageFiles));
  if (!files) return fail(files.error());
  st.files = std::move(*files);
  auto marker =
      stage_paths::open_own(st.folder.get(), kStageMarker, O_RDONLY, st.shown(kStageMarker));
  if (!marker) return fail(marker.error());
  if (marker->get() >= 0) {
    auto said = read_small(marker->get(), 64, st.shown(kStageMarker));
    if (!said) return fail(said.error());
    // The folder is verified only when the marker holds exactly the digest's hex. A missing
    // marker, or one over 64 bytes, leaves it unverified.
    st.verified = *said && as_chars(**said) == to_hex(digest);
  }
  for (std::size_t i = 0; i < st.layout.entries.size(); ++i)
    if (st.layout.entries[i].size > 0) st.filled.push_back(i);
  return std::optional<Stage>(std::move(stage));
} catch (const std::bad_alloc&) {
  // Allocation failure becomes an I/O error instead of escaping as an exception.
  return fail(io_error_errno(ENOMEM));
}

Result<Stage> Stage::create(int dest_fd, const fs::path& dest, const Digest& digest, ByteView head,
                            Manifest manifest) try {
  auto s = std::make_unique<State>();
  s->dest = Fd(::dup(dest_fd));
  s->dest_path = dest;
  s->name = stage_name(digest);
  // The head is copied because `head` is a view into the caller's bytes.
  s->head.assign(head.begin(), head.end());
  s->manifest = std::move(manifest);
  s->layout = plan_stage(s->manifest);
  for (std::size_t i = 0; i < s->layout.entries.size(); ++i)
    if (s->layout.entries[i].size > 0) s->filled.push_back(i);
  // Whatever is left under the name (Stage::find has taken anything usable) goes first.
  if (auto gone = stage_paths::remove_tree(dest_fd, s->name, s->shown()); !gone)
    return fail(gone.error());
  auto folder = stage_paths::open_folder(dest_fd, s->name, true, s->shown());
  if (!folder) return fail(folder.error());
  s->folder = std::move(*folder);
  // O_EXCL: the folder was just made, so a head already there fails rather than being written
  // over.
  Fd file(::openat(s->folder.get(), kStageHead,
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (file.get() < 0) return fail(io_error_errno(errno, s->shown(kStageHead)));
  if (auto ok = write_whole(file.get(), s->head, s->shown(kStageHead)); !ok)
    return fail(ok.error());
  auto files = stage_paths::open_folder(s->folder.get(), kStageFiles, true, s->shown(kStageFiles));
  if (!files) return fail(files.error());
  s->files = std::move(*files);
  // No marker is written, so the Stage stays unverified until seal.
  return Stage(std::move(s));
} catch (const std::bad_alloc&) {
  return fail(io_error_errno(ENOMEM));
}

void Stage::discard() {
  State& s = *s_;
  // The open file and write_behind's shared descriptors are released, and the folder descriptors
  // are closed, before the tree is removed. Removal errors are ignored.
  s.file.reset();
  s.write_behind.clear();
  s.last_folder = Fd();
  s.files = Fd();
  s.folder = Fd();
  (void)stage_paths::remove_tree(s.dest.get(), s.name, s.shown());
}

Status Stage::restart() {
  State& s = *s_;
  if (auto ok = s.close_file(); !ok) return ok;
  s.write_behind.clear();
  s.cursor = 0;
  s.verified = false;
  // The marker goes before any entry does. A run cut off partway through removal then never leaves
  // a marker over missing entries.
  if (::unlinkat(s.folder.get(), kStageMarker, 0) != 0 && errno != ENOENT)
    return fail(io_error_errno(errno, s.shown(kStageMarker)));
  // An all-false mask removes every staged entry.
  return s.remove_entries(std::vector<bool>(s.layout.entries.size(), false));
}

}  // namespace quillmere
