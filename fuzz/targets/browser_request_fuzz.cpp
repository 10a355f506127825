// The browser server's own parsing of outside bytes, chosen by the first byte of the input:
//   0  method and path ("GET\n/TOKEN/file/3") into a route: anything not below the token is a
//      wrong token, and the numbers a route carries are the ones its path spells;
//   1  a Range header against a size: a part always lies within the content;
//   2  base64url text: accepted text is the one encoding of its bytes;
//   3  an uploaded file's name: the cleaned name is always one safe entry segment;
//   4  an upload's sealed bytes: the rest of the input is sealed in chunks (deterministically),
//      then a byte may be flipped and the end cut off, and the bytes are fed in pieces of the
//      input's choosing: the content comes back exactly when nothing was changed.

#include <sodium.h>

#include <charconv>

#include "fuzz_support.hpp"
#include "quillmere/browser/link.hpp"
#include "quillmere/browser/request.hpp"
#include "quillmere/browser/sealed.hpp"
#include "quillmere/browser/upload_file.hpp"
#include "quillmere/pathsafe.hpp"

using namespace quillmere;
using namespace quillmere::browser;

namespace {

const std::array<std::uint8_t, kTokenBytes> kToken = {9, 8, 7, 6, 5, 4, 3, 2,
                                                      1, 0, 1, 2, 3, 4, 5, 6};

void route(std::string_view in) {
  const std::size_t nl = in.find('\n');
  const std::string_view method = in.substr(0, nl);
  const std::string_view path =
      nl == std::string_view::npos ? std::string_view{} : in.substr(nl + 1);
  const Route r = parse_route(method, path, kToken);
  const std::string below = "/" + base64url(kToken);
  if (r.kind != RouteKind::WrongToken)
    fuzz::check(path.substr(0, below.size()) == below, "a route outside the token");
  if (r.kind == RouteKind::UploadData) {
    const std::string tail = "/" + std::to_string(r.index) + "/" + std::to_string(r.offset);
    fuzz::check(path.size() >= tail.size() && path.substr(path.size() - tail.size()) == tail,
                "upload numbers");
  }
  if (r.kind == RouteKind::Asset)
    fuzz::check(r.asset.find('/') == std::string::npos && r.asset.find("..") == std::string::npos,
                "asset name");
}

void range(ByteView in) {
  if (in.size() < 8) return;
  const std::uint64_t size = load_le<std::uint64_t>(in.data()) >> (in[0] & 63);
  const RangeResult r = parse_range(as_chars(in.subspan(8)), size);
  if (r.answer == RangeAnswer::Part)
    fuzz::check(r.range.first <= r.range.last && r.range.last < size, "range within the content");
}

void text64(std::string_view in) {
  auto b = from_base64url(in);
  if (b) fuzz::check(base64url(*b) == in, "base64url round trip");
}

void name(std::string_view in) {
  const std::string n = upload_file_name(in);
  fuzz::check(!n.empty() && n.size() <= kMaxEntryName && n.find('/') == std::string::npos &&
                  sanitize_relative_path(n).has_value() && *sanitize_relative_path(n) == n,
              "upload name is one safe segment");
}

void upload(ByteView in) {
  if (in.size() < 6) return;
  const std::uint16_t flip = load_le<std::uint16_t>(in.data());
  const std::uint16_t cut = load_le<std::uint16_t>(in.data() + 2);
  const std::uint8_t piece = static_cast<std::uint8_t>(in[4] | 1);
  const ByteView plain = in.subspan(5);
  StreamKey key{};
  key.fill(0x42);
  StreamHeader header{};
  header.fill(0x17);
  // A pull state made from a header is the push state that made it: a deterministic writer.
  crypto_secretstream_xchacha20poly1305_state st;
  crypto_secretstream_xchacha20poly1305_init_pull(&st, header.data(), key.data());
  Bytes sealed;
  const std::uint64_t count = message_count(plain.size());
  for (std::uint64_t i = 0; i < count; ++i) {
    const ByteView m =
        plain.subspan(i * kChunk, std::min<std::size_t>(kChunk, plain.size() - i * kChunk));
    const std::size_t at = sealed.size();
    sealed.resize(at + m.size() + kChunkOverhead);
    crypto_secretstream_xchacha20poly1305_push(
        &st, sealed.data() + at, nullptr, m.data(), m.size(), nullptr, 0,
        i + 1 == count ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : 0);
  }
  const bool flipped = flip < sealed.size();
  if (flipped) sealed[flip] ^= 0x20;
  const bool cut_short = cut < sealed.size();
  if (cut_short) sealed.resize(cut);
  StreamOpener o(key, header, plain.size());
  Bytes out;
  bool ok = true;
  for (std::size_t at = 0; at < sealed.size() && ok; at += piece) {
    const std::size_t n = std::min<std::size_t>(piece, sealed.size() - at);
    ok = o.feed(ByteView(sealed).subspan(at, n), [&](ByteView p) -> Status {
            append(out, p);
            return {};
          }).has_value();
  }
  const bool whole = ok && o.done();
  if (!flipped && !cut_short)
    fuzz::check(whole && out == Bytes(plain.begin(), plain.end()), "intact upload opens");
  if (flipped) fuzz::check(!whole, "a flipped byte passed");
  if (cut_short) fuzz::check(!o.done(), "a cut upload counted as done");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ByteView rest(data + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      route(as_chars(rest));
      break;
    case 1:
      range(rest);
      break;
    case 2:
      text64(as_chars(rest));
      break;
    case 3:
      name(as_chars(rest));
      break;
    default:
      upload(rest);
      break;
  }
  return 0;
}
