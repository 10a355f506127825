/*
 * Packs clipboard text of the given kind, leaving the choice of compression to Auto.
 */
#include "quillmere/clipboard.hpp"

namespace quillmere {

Result<Pack> pack_clipboard(PayloadKind kind, std::string_view text) {
  return pack_text(kind, text, PackOptions{std::nullopt, Compression::Auto});
}

}  // namespace quillmere
