// Unpacking a pack held in memory: verified whole, then written through the Writer.

#include <cerrno>
#include <new>
#include <utility>

#include "quillmere/pack.hpp"
#include "quillmere/pathsafe.hpp"
#include "writer.hpp"

namespace quillmere {

namespace fs = std::filesystem;

namespace {

using pack_disk::open_destination;
using pack_disk::Writer;

// The pack is opened, its entries are checked and its payload is obtained before open_destination
// creates anything, so a bad pack leaves no folder behind.
Result<Unpacked> unpack(ByteView bytes, const fs::path& dest) {
  auto view = open_pack(bytes);
  if (!view) return fail(view.error());
  if (auto ok = check_entries(view->manifest); !ok) return fail(ok.error());
  auto payload = pack_payload(*view);
  if (!payload) return fail(payload.error());
  auto root = open_destination(dest);
  if (!root) return fail(root.error());

  // renamed pairs an entry's index with the name the Writer used when the wanted name was already
  // taken.
  Unpacked out{std::move(view->manifest), {}, {}};
  Writer writer(root->get(), dest);
  for (std::size_t i = 0; i < out.manifest.entries.size(); ++i) {
    const PackEntry& e = out.manifest.entries[i];
    // The dereference relies on check_entries having already refused every path that cannot be
    // sanitized.
    const std::string clean = *sanitize_relative_path(e.path);  // checked above
    const ByteView data = ByteView(*payload).subspan(e.offset, e.size);
    auto written = writer.write(clean, data, e.mode);
    if (!written) return fail(written.error());
    if (*written != clean) out.renamed.emplace_back(i, std::move(*written));
  }
  // Folders are made after all files, and only those the manifest lists.
  for (const std::string& folder : out.manifest.folders)
    if (auto made = writer.make_folder(*sanitize_relative_path(folder)); !made)
      return fail(made.error());
  return out;
}

}  // namespace

Status check_destination(const fs::path& dest) {
  auto root = open_destination(dest);
  if (!root) return fail(root.error());
  return {};
}

// An allocation failure anywhere in unpacking comes back as an ENOMEM I/O error instead of
// escaping as an exception.
Result<Unpacked> unpack_into(ByteView bytes, const fs::path& dest) try {
  return unpack(bytes, dest);
} catch (const std::bad_alloc&) {
  return fail(io_error_errno(ENOMEM));
}

Result<Manifest> unpack_to(ByteView bytes, const fs::path& dest) {
  auto done = unpack_into(bytes, dest);
  if (!done) return fail(done.error());
  return std::move(done->manifest);
}

}  // namespace quillmere
