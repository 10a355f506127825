// pack: files, a folder or a text into a pack, the way the application's send flow makes them.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "quillmere/clipboard.hpp"
#include "quillmere/pack_stream.hpp"
#include "quillmere/selection.hpp"
#include "quillmere/text.hpp"

namespace quillmere::cli {

namespace {

// A failure is the text to show, as the application shows it.
using Packed = std::expected<Pack, std::string>;

Packed pack_typed_text(std::string_view text) {
  auto kind = paste_kind(text);
  if (!kind) return std::unexpected(std::string("Nothing to send."));
  if (!is_valid_utf8(text)) return std::unexpected(Error(err::NotUtf8{}).display());
  auto pack = pack_clipboard(*kind, text);
  if (!pack) return std::unexpected(pack.error().display());
  return std::move(*pack);
}

// A selection too large to hold is written a piece at a time, compressed through a scratch file
// beside the output when that pays; a smaller one is packed in memory as ever.
int write_selection(const std::vector<std::filesystem::path>& paths,
                    const std::vector<std::string>& excludes, std::string_view out,
                    Replace replace) {
  auto chosen = plan_send_paths(paths, false, excludes);
  if (!chosen) return report(chosen.error());
  report_left_out(chosen->left_out);
  if (chosen->plan.total <= stream_above()) {
    auto selection = pack_send_plan(*chosen);
    if (!selection) return report(selection.error());
    if (auto written = write_output(out, selection->pack.bytes, replace); !written)
      return report(written.error());
    return 0;
  }
  auto output = Output::create(out, replace);
  if (!output) return report(output.error());
  auto scratch = Scratch::create(out);
  if (!scratch) return report(scratch.error());
  auto written = write_planned(
      chosen->plan, PackOptions{}, [&](ByteView b) { return output->write(b); }, scratch->fd());
  if (!written) return report(written.error());
  if (auto done = output->commit(); !done) return report(done.error());
  return 0;
}

}  // namespace

int cmd_pack(const Args& args) {
  std::vector<std::string> excludes;
  std::vector<std::filesystem::path> paths;
  std::optional<std::string_view> text, out;
  Replace replace = Replace::No;
  ArgScanner scan(args);
  while (scan.next()) {
    if (!scan.is_option()) {
      paths.emplace_back(scan.current());
      continue;
    }
    if (scan.is("--force")) {
      replace = Replace::Yes;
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
  if (auto free = check_output_free(*out, replace); !free) return report(free.error());

  if (!text) return write_selection(paths, excludes, *out, replace);
  auto pack = pack_typed_text(*text);
  if (!pack) return report(pack.error());
  if (auto written = write_output(*out, pack->bytes, replace); !written)
    return report(written.error());
  return 0;
}

}  // namespace quillmere::cli
