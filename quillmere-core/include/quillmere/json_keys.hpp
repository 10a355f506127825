#pragma once
// Parsing JSON while watching object keys. Once parsed, a repeated key is invisible (the last one
// wins), so the parser's callback notes the keys of every open object as the text is read.

#include <cerrno>
#include <cstddef>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/error.hpp"

namespace quillmere {

template <class JsonT>
struct KeyWatchedJson {
  JsonT value;
  // The first key met twice within one object, among the keys watched.
  std::optional<std::string> repeated;
};

// Parses `text`; `watched(depth, key)` says which keys count (depth 1: the outermost object).
// Malformed text gives err::Json with the parser's message; running out of memory an io error.
template <class JsonT, class Watched>
Result<KeyWatchedJson<JsonT>> parse_json_watching_keys(std::string_view text, Watched watched) {
  KeyWatchedJson<JsonT> out;
  std::vector<std::set<std::string>> open_objects;  // innermost last
  auto watch = [&](int, typename JsonT::parse_event_t event, JsonT& parsed) {
    switch (event) {
      case JsonT::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case JsonT::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case JsonT::parse_event_t::key: {
        if (open_objects.empty()) break;
        const auto& key = parsed.template get_ref<const std::string&>();
        if (watched(open_objects.size(), key) && !open_objects.back().insert(key).second &&
            !out.repeated)
          out.repeated = key;
        break;
      }
      default:
        break;
    }
    return true;
  };
  try {
    out.value = JsonT::parse(text.begin(), text.end(), watch);
    return out;
  } catch (const nlohmann::json::exception& e) {
    return fail(err::Json{e.what()});
  } catch (const std::bad_alloc&) {
    return fail(io_error_errno(ENOMEM));
  }
}

// Every key of every object watched.
template <class JsonT>
Result<KeyWatchedJson<JsonT>> parse_json_watching_keys(std::string_view text) {
  return parse_json_watching_keys<JsonT>(text,
                                         [](std::size_t, const std::string&) { return true; });
}

}  // namespace quillmere
