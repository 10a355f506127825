#pragma once
// Short texts for sizes, durations, moments and digests. Pure functions: no window needed.

#include <cstdint>
#include <string>
#include <string_view>

#include "error.hpp"
#include "quillmere/format.hpp"

namespace quillmere::desktop::ui {

// Sizes in powers of 1024, written B, KB, MB, GB (the core library's).
using quillmere::format_bytes;
// "about a second", "about 12 seconds", "about 3 minutes".
std::string format_eta(float seconds);
// Compact form: "1 s", "45 s", "10 min".
std::string eta_words(float seconds);
// Approximate form: "~1 s", "~61 s", "~2 min".
std::string short_eta(float seconds);
// How long ago a moment (seconds since the Unix epoch) was, relative to the system clock.
std::string ago(std::int64_t moment);
// The same against a given clock reading, so it can be checked.
std::string ago_at(std::int64_t moment, std::int64_t now);
// A long hex digest as "aaaaaaaa bbbbbbbb … cccc"; short texts unchanged.
std::string short_hash(std::string_view hex);
// At most n characters (Unicode scalar values), with "…" when cut.
std::string trunc(std::string_view text, std::size_t n);

// A message as a sentence (the application's rule, kept with its errors).
using ::quillmere::desktop::as_sentence;

}  // namespace quillmere::desktop::ui
