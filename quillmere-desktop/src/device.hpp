#pragma once
// This computer's identity and the small facts taken from the system: its generated name, the
// locale's region (for the paper size) and the local date.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillmere/date.hpp"
#include "quillmere/locale.hpp"

namespace quillmere::desktop {

// "{platform}-Quillmere-{three characters}".
std::string generate_device_name();
// Three characters drawn uniformly from digits and capitals without I, L and O.
std::string random_suffix();
// "Linux" here, "Mac" on macOS.
std::string_view device_prefix();

// The locale's region, the paper size and dates are the core library's.
using quillmere::local_date;
using quillmere::region;
using quillmere::region_from_locale;
using quillmere::use_letter;
using quillmere::utc_date;

}  // namespace quillmere::desktop
