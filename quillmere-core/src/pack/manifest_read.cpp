// Reading a manifest straight from its JSON text into a Manifest, one value at a time: no tree of
// the whole document is built, and a manifest that lists more than a pack may hold is refused at
// the first entry too many, before anything is kept for it.
//
// The checks come in the order of a reader that parses first and looks afterwards: malformed text
// first, then a key repeated within any object (it would make the manifest ambiguous), then the
// fields in a fixed order, the entries last and in order. Keys this reader does not know are
// passed over wherever they are, whatever their values.

#include <fmt/format.h>

#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_set>
#include <vector>

#include "quillmere/pack.hpp"

namespace quillmere {

namespace {

using Json = nlohmann::json;

// What the next value is, going by the key before it or the array it is in.
enum class Slot {
  Root,
  Kind,
  Name,
  Uncompressed,
  PayloadLen,
  Codec,
  Hash,
  Entries,
  Folders,
  Path,
  Size,
  Offset,
  Mode,
  Entry,
  Folder,
  Ignored
};

constexpr std::pair<std::string_view, Slot> kTopKeys[] = {{"kind", Slot::Kind},
                                                          {"name", Slot::Name},
                                                          {"uncompressed_len", Slot::Uncompressed},
                                                          {"payload_len", Slot::PayloadLen},
                                                          {"codec", Slot::Codec},
                                                          {"hash_blake3", Slot::Hash},
                                                          {"entries", Slot::Entries},
                                                          {"folders", Slot::Folders}};
constexpr std::pair<std::string_view, Slot> kEntryKeys[] = {
    {"path", Slot::Path}, {"size", Slot::Size}, {"offset", Slot::Offset}, {"mode", Slot::Mode}};

// A field as met: not at all, with a value of the wrong type, or with its value.
template <typename T>
struct Field {
  bool seen = false, typed = false;
  T value{};
  void set(T v) {
    seen = typed = true;
    value = std::move(v);
  }
  void mistyped() {
    seen = true;
    typed = false;
  }
};

enum class Kind { Null, Unsigned, String, Other };

// One open object or array. An object's known keys are bits; any other key goes into a set that
// is made only when one is met.
struct Open {
  enum class Is { Top, Entry, Entries, Folders, Other } is;
  bool object;
  std::uint32_t known = 0;
  std::unique_ptr<std::unordered_set<std::string>> others;
};

template <std::size_t N>
std::optional<Slot> find(const std::pair<std::string_view, Slot> (&keys)[N], std::string_view k,
                         std::uint32_t& bit) {
  for (std::size_t i = 0; i < N; ++i)
    if (keys[i].first == k) {
      bit = 1u << i;
      return keys[i].second;
    }
  return std::nullopt;
}

class Reader final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return scalar(Kind::Null); }
  bool boolean(bool) override { return scalar(Kind::Other); }
  bool number_integer(number_integer_t) override { return scalar(Kind::Other); }
  bool number_unsigned(number_unsigned_t v) override {
    number_ = v;
    return scalar(Kind::Unsigned);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::Other); }
  bool binary(binary_t&) override { return scalar(Kind::Other); }
  bool string(string_t& v) override {
    text_ = &v;
    return scalar(Kind::String);
  }

  bool start_object(std::size_t) override {
    const Slot slot = take_slot();
    Open::Is is = Open::Is::Other;
    if (slot == Slot::Root) {
      root_object_ = true;
      is = Open::Is::Top;
    } else if (slot == Slot::Entry) {
      if (!begin_entry()) return false;
      is = Open::Is::Entry;
    } else {
      assign(slot, Kind::Other);
      if (too_many_) return false;
    }
    open_.push_back(Open{is, true, 0, nullptr});
    return true;
  }
  bool key(string_t& k) override {
    Open& o = open_.back();
    slot_ = Slot::Ignored;
    std::uint32_t bit = 0;
    std::optional<Slot> known;
    if (o.is == Open::Is::Top) known = find(kTopKeys, k, bit);
    if (o.is == Open::Is::Entry) known = find(kEntryKeys, k, bit);
    if (known) {
      if (o.known & bit) return repeated(k);
      o.known |= bit;
      slot_ = *known;
      return true;
    }
    if (!o.others) o.others = std::make_unique<std::unordered_set<std::string>>();
    if (!o.others->insert(k).second) return repeated(k);
    return true;
  }
  bool end_object() override {
    if (open_.back().is == Open::Is::Entry) end_entry();
    open_.pop_back();
    after_value();
    return true;
  }
  bool start_array(std::size_t) override {
    const Slot slot = take_slot();
    Open::Is is = Open::Is::Other;
    if (slot == Slot::Entries) {
      entries_.set(true);
      is = Open::Is::Entries;
    } else if (slot == Slot::Folders) {
      folders_.set(true);
      is = Open::Is::Folders;
    } else {
      assign(slot, Kind::Other);
      if (too_many_) return false;
    }
    open_.push_back(Open{is, false, 0, nullptr});
    after_value();  // the slot of its first element
    return true;
  }
  bool end_array() override {
    open_.pop_back();
    after_value();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    syntax_ = e.what();
    return false;
  }

  Result<Manifest> finish();

 private:
  Slot take_slot() { return std::exchange(slot_, Slot::Ignored); }
  // Once a value is done the next one, inside an array, is its next element.
  void after_value() {
    if (open_.empty() || open_.back().object) return;
    const Open::Is is = open_.back().is;
    slot_ = is == Open::Is::Entries   ? Slot::Entry
            : is == Open::Is::Folders ? Slot::Folder
                                      : Slot::Ignored;
  }
  bool repeated(const std::string& k) {
    if (!repeated_) repeated_ = k;
    return true;
  }
  bool scalar(Kind kind) {
    assign(take_slot(), kind);
    after_value();
    return !too_many_;
  }
  void assign(Slot slot, Kind kind);
  bool counted() {
    if (++listed_ <= kMaxEntries) return true;
    too_many_ = true;
    return false;
  }
  bool begin_entry() {
    if (!counted()) return false;
    entry_ = PackEntry{};
    path_ = size_ = offset_ = mode_ = Field<bool>{};
    return true;
  }
  void end_entry();
  void entry_error(std::string text) {
    if (!entry_error_) entry_error_ = std::move(text);
  }

  std::vector<Open> open_;
  Slot slot_ = Slot::Root;
  std::optional<std::string> syntax_, repeated_, entry_error_;
  bool too_many_ = false, root_object_ = false, folder_error_ = false;
  std::uint64_t number_ = 0;
  string_t* text_ = nullptr;

  Field<std::string> kind_, codec_, hash_;
  Field<std::optional<std::string>> name_;
  Field<std::uint64_t> uncompressed_, payload_len_;
  Field<bool> entries_, folders_;
  std::uint64_t listed_ = 0;  // entries and folders met so far
  std::vector<PackEntry> list_;
  std::vector<std::string> folder_list_;

  PackEntry entry_;  // the entry being read
  Field<bool> path_, size_, offset_, mode_;
};

void Reader::assign(Slot slot, Kind kind) {
  auto text = [&](Field<std::string>& f) {
    if (kind == Kind::String)
      f.set(std::move(*text_));
    else
      f.mistyped();
  };
  auto number = [&](Field<std::uint64_t>& f) {
    if (kind == Kind::Unsigned)
      f.set(number_);
    else
      f.mistyped();
  };
  switch (slot) {
    case Slot::Root:
      break;  // not an object: said at the end
    case Slot::Kind:
      text(kind_);
      break;
    case Slot::Codec:
      text(codec_);
      break;
    case Slot::Hash:
      text(hash_);
      break;
    case Slot::Name:
      if (kind == Kind::Null)
        name_.set(std::nullopt);
      else if (kind == Kind::String)
        name_.set(std::move(*text_));
      else
        name_.mistyped();
      break;
    case Slot::Uncompressed:
      number(uncompressed_);
      break;
    case Slot::PayloadLen:
      number(payload_len_);
      break;
    case Slot::Entries:
      entries_.mistyped();
      break;
    case Slot::Folders:
      folders_.mistyped();
      break;
    case Slot::Path:
      if (kind == Kind::String) {
        path_.set(true);
        entry_.path = std::move(*text_);
      } else {
        path_.mistyped();
      }
      break;
    case Slot::Size:
    case Slot::Offset:
      if (kind != Kind::Unsigned) {
        (slot == Slot::Size ? size_ : offset_).mistyped();
        break;
      }
      (slot == Slot::Size ? size_ : offset_).set(true);
      (slot == Slot::Size ? entry_.size : entry_.offset) = number_;
      break;
    case Slot::Mode:
      // Permission bits only: never setuid, setgid or sticky, whatever the sender wrote.
      if (kind == Kind::Unsigned && number_ <= 07777) {
        mode_.set(true);
        entry_.mode = static_cast<std::uint32_t>(number_ & 0777);
      } else {
        mode_.mistyped();
      }
      break;
    case Slot::Entry:
      if (counted()) entry_error("an entry is not an object");
      break;
    case Slot::Folder:
      if (!counted()) break;
      if (kind != Kind::String)
        folder_error_ = true;
      else if (!folder_error_)
        folder_list_.push_back(std::move(*text_));
      break;
    case Slot::Ignored:
      break;
  }
}

void Reader::end_entry() {
  auto check = [&](const Field<bool>& f, const char* key, const char* type, bool required) {
    if (!f.seen && required) return entry_error(fmt::format("missing key '{}'", key)), false;
    if (f.seen && !f.typed) return entry_error(fmt::format("'{}' is not {}", key, type)), false;
    return true;
  };
  const bool ok = check(path_, "path", "a string", true) &&
                  check(size_, "size", "an unsigned 64-bit integer", true) &&
                  check(offset_, "offset", "an unsigned 64-bit integer", true) &&
                  check(mode_, "mode", "a permission mode (0 to 4095)", false);
  // After a bad entry nothing more is kept: the manifest is refused anyway.
  if (ok && !entry_error_) list_.push_back(std::move(entry_));
}

Result<Manifest> Reader::finish() {
  auto json_error = [](std::string text) { return fail(err::Json{std::move(text)}); };
  if (too_many_) return invalid_pack(too_many_entries());
  if (syntax_) return json_error(*syntax_);
  if (repeated_) return json_error(fmt::format("repeated key '{}'", *repeated_));
  if (!root_object_) return json_error("manifest is not an object");
  auto missing = [&](const auto& f, const char* key,
                     const char* type) -> std::optional<std::string> {
    if (!f.seen) return fmt::format("missing key '{}'", key);
    if (!f.typed) return fmt::format("'{}' is not {}", key, type);
    return std::nullopt;
  };
  constexpr const char* kString = "a string";
  constexpr const char* kU64 = "an unsigned 64-bit integer";
  Manifest m;
  if (auto e = missing(kind_, "kind", kString)) return json_error(*e);
  auto kind = parse_payload_kind(kind_.value);
  if (!kind) return json_error(fmt::format("unknown kind '{}'", kind_.value));
  m.kind = *kind;
  if (name_.seen && !name_.typed) return json_error("'name' is not a string");
  m.name = std::move(name_.value);
  if (auto e = missing(uncompressed_, "uncompressed_len", kU64)) return json_error(*e);
  if (auto e = missing(payload_len_, "payload_len", kU64)) return json_error(*e);
  m.uncompressed_len = uncompressed_.value;
  m.payload_len = payload_len_.value;
  if (auto e = missing(codec_, "codec", kString)) return json_error(*e);
  auto codec = parse_codec(codec_.value);
  if (!codec) return json_error(fmt::format("unknown codec '{}'", codec_.value));
  m.codec = *codec;
  if (auto e = missing(hash_, "hash_blake3", kString)) return json_error(*e);
  m.hash_blake3 = std::move(hash_.value);
  if (auto e = missing(entries_, "entries", "an array")) return json_error(*e);
  if (entry_error_) return json_error(*entry_error_);
  if (folders_.seen && !folders_.typed) return json_error("'folders' is not an array");
  if (folder_error_) return json_error("a folder is not a string");
  m.entries = std::move(list_);
  m.folders = std::move(folder_list_);
  return m;
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view text) try {
  Reader reader;
  (void)Json::sax_parse(text.begin(), text.end(), &reader);
  return reader.finish();
} catch (const nlohmann::json::exception& e) {
  return fail(err::Json{e.what()});
} catch (const std::bad_alloc&) {
  return fail(io_error_errno(ENOMEM));
}

}  // namespace quillmere
