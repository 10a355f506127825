// pack: files, a folder or a text into a pack, the way the application's send flow makes them.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "quillmere/clipboard.hpp"
#include "quillmere/selection.hpp"
#include "quillmere/text.hpp"

namespace quillmere::cli {

int cmd_pack(const Args& args) {
  std::vector<std::string> excludes;
  std::vector<std::filesystem::path> paths;
  std::optional<std::string_view> text, out;
  ArgScanner scan(args);
  while (scan.next()) {
    if (!scan.is_option()) {
      paths.emplace_back(scan.current());
      continue;
    }
    const bool exclude = scan.is("--exclude");
    std::optional<std::string_view>* single = scan.is("--text") ? &text
                                              : scan.is("-o")   ? &out
                                                                : nullptr;
    if (!exclude && (!single || *single)) return usage(kPackUsage);
    auto value = scan.value();
    if (!value) return usage(kPackUsage);
    if (exclude)
      excludes.emplace_back(*value);
    else
      *single = value;
  }
  if (!out || (text.has_value() == !paths.empty())) return usage(kPackUsage);

  Result<Pack> pack = fail(err::UnsupportedKind{});
  if (text) {
    auto kind = paste_kind(*text);
    if (!kind) return report("Nothing to send.");
    if (!is_valid_utf8(*text)) return report(Error(err::NotUtf8{}));
    pack = pack_clipboard(*kind, *text);
  } else {
    auto selection = pack_send_paths(paths, false, excludes);
    if (!selection) return report(selection.error());
    pack = std::move(selection->pack);
  }
  if (!pack) return report(pack.error());
  if (auto written = write_output(*out, pack->bytes); !written) return report(written.error());
  return 0;
}

}  // namespace quillmere::cli
