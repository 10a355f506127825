/*
 * Turns a request's method and path into a Route, first checking the path's first segment against
 * the link token in constant time, and reads decimal numbers and single Range headers. A path is
 * "/TOKEN" followed by up to three segments, and the method and the segment count together pick
 * the RouteKind. A path whose token does not match keeps the default Route; one that matches but
 * fits no pattern is NotFound. A Range header that cannot be read is answered with the whole body.
 */
#include "quillmere/browser/request.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>

namespace quillmere::browser {

namespace {

// Splits "a/b/c" into at most N segments; false for an empty segment or too many.
template <std::size_t N>
bool split_path(std::string_view path, std::array<std::string_view, N>& parts, std::size_t& count) {
  count = 0;
  while (true) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    // The count is checked before storing, so with N = 3 "a/b/c/d" fails on its fourth part, and
    // "a//b" or a trailing slash fails on the empty part.
    if (part.empty() || count == N) return false;
    parts[count++] = part;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

bool token_matches(std::string_view text, const std::array<std::uint8_t, kTokenBytes>& token) {
  // The length is checked before decoding, so text of any other length is never decoded.
  if (text.size() != kTokenChars) return false;
  auto bytes = from_base64url(text);
  if (!bytes || bytes->size() != kTokenBytes) return false;
  // sodium_memcmp takes the same time wherever the bytes differ.
  return sodium_memcmp(bytes->data(), token.data(), kTokenBytes) == 0;
}

// The page's own files: a name with an extension ("page.js").
bool is_asset_name(std::string_view name) {
  // Leading dots and ".." are refused, so a name never climbs or hides; the loop below allows only
  // lowercase letters, digits, '-' and '.'.
  if (name.empty() || name.size() > 64 || name.front() == '.' ||
      name.find('.') == std::string_view::npos || name.find("..") != std::string_view::npos)
    return false;
  for (const char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
  return true;
}

}  // namespace

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  // Nineteen digits at most keep v below 10^19, which fits in 64 bits, so the loop cannot
  // overflow; twenty-digit values are refused even when they would fit.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

Route parse_route(std::string_view method, std::string_view path,
                  const std::array<std::uint8_t, kTokenBytes>& token) {
  Route r;
  if (path.empty() || path.front() != '/') return r;  // WrongToken
  path.remove_prefix(1);
  const std::size_t slash = path.find('/');
  if (!token_matches(path.substr(0, slash), token)) return r;
  r.kind = RouteKind::NotFound;
  std::array<std::string_view, 4> p{};
  // p[0] stands for the token segment and is never filled; n counts it, so "/TOKEN/index" has n =
  // 2.
  std::size_t n = 1;
  // When slash + 1 equals the size, the path ends at the slash and nothing is split.
  if (slash != std::string_view::npos && slash + 1 < path.size()) {  // "/TOKEN/" is the page too
    std::array<std::string_view, 3> rest{};
    std::size_t k = 0;
    if (!split_path(path.substr(slash + 1), rest, k)) return r;
    std::copy_n(rest.begin(), k, p.begin() + 1);
    n += k;
  }
  const bool get = method == "GET" || method == "HEAD";
  const bool post = method == "POST";
  // The page answers only GET and HEAD; another method on it stays NotFound.
  if (n == 1) {
    if (get) r.kind = RouteKind::Page;
    return r;
  }
  if (get && n == 2 && p[1] == "index") {
    r.kind = RouteKind::Listing;
  } else if (get && n == 2 && p[1] == "zip") {
    r.kind = RouteKind::Zip;
  } else if (get && n == 3 && p[1] == "file") {
    // "file/abc" fails parse_decimal and leaves the route NotFound.
    if (auto i = parse_decimal(p[2])) {
      r.kind = RouteKind::File;
      r.index = *i;
    }
  } else if (get && n == 2 && is_asset_name(p[1])) {
    r.kind = RouteKind::Asset;
    r.asset = std::string(p[1]);
  } else if (post && n == 2 && p[1] == "done") {
    r.kind = RouteKind::Done;
  } else if (post && n == 2 && p[1] == "finish") {
    r.kind = RouteKind::Finish;
  } else if (post && n == 2 && p[1] == "up") {
    r.kind = RouteKind::UploadNew;
  } else if (post && n == 4 && p[1] == "up") {
    auto id = parse_decimal(p[2]);
    auto at = parse_decimal(p[3]);
    if (id && at) {
      r.kind = RouteKind::UploadData;
      r.index = *id;
      r.offset = *at;
    }
  }
  return r;
}

RangeResult parse_range(std::optional<std::string_view> header, std::uint64_t size) {
  RangeResult whole;
  if (!header) return whole;
  std::string_view h = *header;
  constexpr std::string_view kUnit = "bytes=";
  if (h.substr(0, kUnit.size()) != kUnit) return whole;
  h.remove_prefix(kUnit.size());
  const std::size_t dash = h.find('-');
  // A header listing several ranges is served whole rather than as parts.
  if (dash == std::string_view::npos || h.find(',') != std::string_view::npos) return whole;
  const std::string_view a = h.substr(0, dash), b = h.substr(dash + 1);
  RangeResult out;
  out.answer = RangeAnswer::Part;
  if (a.empty()) {  // the last N bytes
    auto n = parse_decimal(b);
    if (!n) return whole;
    // With size 100, "bytes=-30" gives 70..99 and "bytes=-500" is clamped to 0..99, while "-0" or
    // an empty body cannot be satisfied.
    if (*n == 0 || size == 0) return {RangeAnswer::Unsatisfiable, {}};
    out.range = {size - std::min(*n, size), size - 1};
    return out;
  }
  auto first = parse_decimal(a);
  if (!first) return whole;
  // With size 100, "bytes=10-" gives 10..99 and "bytes=10-500" is clamped to 10..99; "bytes=50-10"
  // falls back to the whole body.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!b.empty()) {
    auto l = parse_decimal(b);
    if (!l || *l < *first) return whole;
    last = std::min(*l, last);
  }
  // This runs after the end is clamped, so "bytes=100-" on 100 bytes, or any start on an empty
  // body, is unsatisfiable.
  if (*first >= size) return {RangeAnswer::Unsatisfiable, {}};
  out.range = {*first, last};
  return out;
}

}  // namespace quillmere::browser
