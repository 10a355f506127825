#pragma once
// Judging a picture file before an image library decodes it. Only PNG and JPEG are pictures of
// codes, and the format is told by the file's first bytes, never by its name: a file called
// frame.png may hold an SVG, a PDF or anything an image library's other loaders would parse.
// The layout is walked too (a PNG's chunks, a JPEG's markers), because image libraries keep a
// picture's metadata in memory, several times over: a 400 MB text chunk costs gigabytes there.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "quillmere/error.hpp"

namespace quillmere {

enum class PictureFormat { Png, Jpeg };

// Metadata a picture may carry: every PNG chunk but the image data, every JPEG application or
// comment segment, each counted with kPictureSegmentCost more, so that a flood of tiny ones is
// bounded as well. A picture of codes needs almost none; a camera's EXIF and colour profile fit
// many times over.
inline constexpr std::uint64_t kMaxPictureMetadata = std::uint64_t{16} << 20;
inline constexpr std::uint64_t kPictureSegmentCost = 256;

// Reads up to into.size() bytes at `offset`; fewer only at the end of the file (0 past it).
using ReadAt =
    std::function<Result<std::size_t>(std::uint64_t offset, std::span<std::uint8_t> into)>;

// The picture's format, once its layout has been walked to its end (IEND, EOI or the end of the
// file; a damaged picture is left for the decoder to refuse). Io "not a PNG or JPEG picture", or
// Io "metadata of more than 16777216 bytes" when it carries more than kMaxPictureMetadata.
Result<PictureFormat> judge_picture(const ReadAt& read_at);
// The same for a file, read a block at a time.
Result<PictureFormat> judge_picture_file(const std::filesystem::path& path);

}  // namespace quillmere
