#pragma once
// What a request to the browser server asks for, judged from its method, path and Range header
// alone (libmicrohttpd has parsed the HTTP; these are the parts that are ours).
//
// Everything lives below the offer's token: /TOKEN is the page, /TOKEN/NAME one of its files
// (scripts, style), /TOKEN/index the sealed listing, /TOKEN/file/N file N sealed, /TOKEN/zip the
// folder as a sealed ZIP, POST /TOKEN/done the page's report that everything was saved, POST
// /TOKEN/up a new upload, POST /TOKEN/up/ID/OFFSET more of upload ID, POST /TOKEN/finish the end
// of the uploads. Nothing else exists; there is no listing of anything.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillmere/browser/link.hpp"

namespace quillmere::browser {

enum class RouteKind {
  WrongToken,  // the first segment is not this offer's token
  NotFound,    // the right token, but nothing there (or the wrong method)
  Page,
  Asset,
  Listing,
  File,
  Zip,
  Done,
  UploadNew,
  UploadData,
  Finish,
};

struct Route {
  RouteKind kind = RouteKind::WrongToken;
  std::string asset;         // Asset: the file name
  std::uint64_t index = 0;   // File: the file; UploadData: the upload
  std::uint64_t offset = 0;  // UploadData: where these bytes go in the sealed upload
};

// The route of `method` (GET, HEAD, POST, ...) and `path` (decoded, without the query) for an
// offer whose token is `token`. The token is compared in constant time.
Route parse_route(std::string_view method, std::string_view path,
                  const std::array<std::uint8_t, kTokenBytes>& token);

// A decimal number of up to 19 digits, nothing else.
std::optional<std::uint64_t> parse_decimal(std::string_view text);

// A Range header applied to `size` bytes: "bytes=A-B", "bytes=A-" or "bytes=-N" (one range; the
// end is clamped to the last byte).
struct ByteRange {
  std::uint64_t first = 0, last = 0;  // inclusive
};
enum class RangeAnswer { Whole, Part, Unsatisfiable };
struct RangeResult {
  RangeAnswer answer = RangeAnswer::Whole;
  ByteRange range;
};
// No header, one the server does not understand or several ranges: the whole content (a server
// may ignore Range). A range starting at or past the end: Unsatisfiable (416).
RangeResult parse_range(std::optional<std::string_view> header, std::uint64_t size);

}  // namespace quillmere::browser
