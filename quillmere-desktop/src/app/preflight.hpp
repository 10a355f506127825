#pragma once
// The summary of a pending pack that the preflight screen shows, and the picture decoding it
// needs (also used for the recent list's thumbnails).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/pending_types.hpp"
#include "quillmere/bytes.hpp"
#include "quillmere/selection.hpp"

namespace quillmere::desktop {

inline constexpr std::uint32_t kPreviewMax = 900;
inline constexpr std::size_t kSnippetBytes = 1200;
inline constexpr float kWifiBytesPerSec = 26'214'400.0f;  // 25 MiB per second

// The codes limit: 128 MiB with the raised setting, else 32 MiB.
std::uint64_t codes_cap(bool raised);

// The summary of a freshly made pack. The thumbnail is the first entry that is an image and
// decodes; the snippet the first 1,200 bytes of a text pack. A pack that does not decode gets
// neither.
PreflightInfo preflight_from_pack(const Pack& pack, bool raised_cap, std::uint64_t file_count,
                                  std::uint64_t skipped, std::string title);
// The summary of a streamed selection from its plan, before anything is read: no fingerprint
// yet, the stored size as the pack length until the reading gives the real one, and the first
// image among the files as the picture.
PreflightInfo preflight_from_plan(const SelectionPlan& chosen, bool raised_cap);
// The figures a streamed selection's reading gives: its fingerprint and the pack's length.
void set_read_figures(PreflightInfo& info, std::string fingerprint, std::uint64_t pack_len);

// The figures of a replaced pack under a new title; the pictures, photo and counts stay.
void refresh_info(PreflightInfo& info, const Pack& pack, bool raised_cap, std::string title);

// A picture in memory as RGBA, scaled down to fit within max x max (never enlarged), upright by
// its orientation tag. None when it does not decode.
std::optional<RgbaImage> decode_rgba(ByteView data, std::uint32_t max);
std::optional<RgbaImage> decode_rgba_file(const std::filesystem::path& path, std::uint32_t max);

}  // namespace quillmere::desktop
