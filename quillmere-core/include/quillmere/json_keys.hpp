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

// Notes the keys of every open object while nlohmann's SAX reader goes through the text; builds
// nothing. (The DOM parser's callback form would do the same, but it looks through the whole
// parent for a discarded value at the end of every object, which makes an array of n objects
// cost n squared.)
template <class JsonT, class Watched>
class KeyWatcher final : public nlohmann::json_sax<JsonT> {
 public:
  using number_integer_t = typename JsonT::number_integer_t;
  using number_unsigned_t = typename JsonT::number_unsigned_t;
  using number_float_t = typename JsonT::number_float_t;
  using string_t = typename JsonT::string_t;
  using binary_t = typename JsonT::binary_t;

  KeyWatcher(Watched& watched, std::optional<std::string>& repeated)
      : watched_(watched), repeated_(repeated) {}

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    open_objects_.emplace_back();
    return true;
  }
  bool key(string_t& key) override {
    if (watched_(open_objects_.size(), key) && !open_objects_.back().insert(key).second &&
        !repeated_)
      repeated_ = key;
    return true;
  }
  bool end_object() override {
    open_objects_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  Watched& watched_;
  std::optional<std::string>& repeated_;
  std::vector<std::set<std::string>> open_objects_;  // innermost last
};

// Parses `text`; `watched(depth, key)` says which keys count (depth 1: the outermost object).
// Malformed text gives err::Json with the parser's message; running out of memory an io error.
template <class JsonT, class Watched>
Result<KeyWatchedJson<JsonT>> parse_json_watching_keys(std::string_view text, Watched watched) {
  KeyWatchedJson<JsonT> out;
  try {
    out.value = JsonT::parse(text.begin(), text.end());
    // Well formed, so the second reading only looks at keys.
    KeyWatcher<JsonT, Watched> watcher(watched, out.repeated);
    JsonT::sax_parse(text.begin(), text.end(), &watcher);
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
