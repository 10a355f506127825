#pragma once
// Short texts for sizes, durations, moments and digests. Pure functions: no window needed.

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmere::desktop::ui {

// Sizes in powers of 1024, written B, KB, MB, GB.
std::string format_bytes(std::uint64_t n);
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

// The four looks of the status banner, picked from the words of the status text.
enum class Tone : std::uint8_t { Error, Busy, Success, Neutral };
Tone banner_tone(std::string_view status);

}  // namespace quillmere::desktop::ui
