/*
 * Reads and writes pack manifests as JSON with nlohmann::ordered_json, checking each field's type
 * by hand. Parsing rejects any repeated key first. manifest_from then walks the object and throws
 * ManifestError at the first bad field. The public functions turn that error, nlohmann exceptions
 * and allocation failure into failed Results. Writing emits keys in a fixed order, which
 * ordered_json keeps in the output text.
 */
#include "released_manifest.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "quillmere/json_keys.hpp"

namespace quillmere::testing {

namespace {

using Json = nlohmann::ordered_json;

// Exception used only inside this file, so a field error can carry its message out to
// released_parse_manifest's catch.
struct ManifestError {
  std::string text;
};

const Json& require(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) throw ManifestError{fmt::format("missing key '{}'", key)};
  return *it;
}

// is_number_unsigned refuses negative and fractional numbers. nlohmann parses a non-negative
// integer literal as unsigned, so 0 is accepted.
std::uint64_t require_u64(const Json& obj, const char* key) {
  const Json& v = require(obj, key);
  if (!v.is_number_unsigned())
    throw ManifestError{fmt::format("'{}' is not an unsigned 64-bit integer", key)};
  return v.get<std::uint64_t>();
}

const std::string& require_string(const Json& obj, const char* key) {
  const Json& v = require(obj, key);
  if (!v.is_string()) throw ManifestError{fmt::format("'{}' is not a string", key)};
  // Returns a reference into j, which is valid only while j lives.
  return v.get_ref<const std::string&>();
}

Manifest manifest_from(const Json& j) {
  if (!j.is_object()) throw ManifestError{"manifest is not an object"};
  Manifest m;
  const std::string& kind = require_string(j, "kind");
  auto k = parse_payload_kind(kind);
  if (!k) throw ManifestError{fmt::format("unknown kind '{}'", kind)};
  m.kind = *k;
  // The name is optional: a missing key and null both leave m.name empty.
  if (auto it = j.find("name"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) throw ManifestError{"'name' is not a string"};
    m.name = it->get<std::string>();
  }
  m.uncompressed_len = require_u64(j, "uncompressed_len");
  m.payload_len = require_u64(j, "payload_len");
  const std::string& codec = require_string(j, "codec");
  auto c = parse_codec(codec);
  if (!c) throw ManifestError{fmt::format("unknown codec '{}'", codec)};
  m.codec = *c;
  m.hash_blake3 = require_string(j, "hash_blake3");
  const Json& entries = require(j, "entries");
  if (!entries.is_array()) throw ManifestError{"'entries' is not an array"};
  m.entries.reserve(entries.size());
  for (const Json& e : entries) {
    if (!e.is_object()) throw ManifestError{"an entry is not an object"};
    // Each entry needs path, size and offset. The braced list evaluates them left to right, so a
    // missing path is reported before a missing size.
    m.entries.push_back(
        PackEntry{require_string(e, "path"), require_u64(e, "size"), require_u64(e, "offset")});
  }
  return m;
}

}  // namespace

// Keys are written in this order, kind through entries, because ordered_json keeps insertion
// order. indent goes straight to dump, where -1 gives compact output.
Result<std::string> released_manifest_to_json(const Manifest& m, int indent) {
  try {
    Json j;
    j["kind"] = to_string(m.kind);
    if (m.name) j["name"] = *m.name;
    j["uncompressed_len"] = m.uncompressed_len;
    j["payload_len"] = m.payload_len;
    j["codec"] = to_string(m.codec);
    j["hash_blake3"] = m.hash_blake3;
    Json entries = Json::array();
    for (const PackEntry& e : m.entries)
      entries.push_back(Json{{"path", e.path}, {"size", e.size}, {"offset", e.offset}});
    j["entries"] = std::move(entries);
    // dump throws a type_error for a string that is not valid UTF-8, which the catch below reports
    // as a JSON error.
    return j.dump(indent);
  } catch (const nlohmann::json::exception& e) {
    return fail(err::Json{e.what()});
  } catch (const std::bad_alloc&) {
    // An allocation failure is reported as an I/O error carrying ENOMEM.
    return fail(io_error_errno(ENOMEM));
  }
}

Result<Manifest> released_parse_manifest(std::string_view text) {
  // A repeated key anywhere makes the manifest ambiguous, so it is refused rather than resolved
  // silently.
  auto parsed = parse_json_watching_keys<Json>(text);
  // Syntax errors from the parser are passed on as they are.
  if (!parsed) return fail(std::move(parsed.error()));
  if (parsed->repeated) return fail(err::Json{fmt::format("repeated key '{}'", *parsed->repeated)});
  try {
    // manifest_from signals errors by throwing, and the catches below turn each kind into a
    // Result.
    return manifest_from(parsed->value);
  } catch (const ManifestError& e) {
    return fail(err::Json{e.text});
  } catch (const nlohmann::json::exception& e) {
    return fail(err::Json{e.what()});
  } catch (const std::bad_alloc&) {
    return fail(io_error_errno(ENOMEM));
  }
}

}  // namespace quillmere::testing
