#pragma once
// This computer's identity and the small facts taken from the system: its generated name, the
// locale's region (for the paper size) and the local date.

#include "quillmere/date.hpp"
#include "quillmere/device_name.hpp"
#include "quillmere/locale.hpp"

namespace quillmere::desktop {

// The generated name, the locale's region, the paper size and dates are the core library's.
using quillmere::device_prefix;
using quillmere::generate_device_name;
using quillmere::local_date;
using quillmere::random_suffix;
using quillmere::region;
using quillmere::region_from_locale;
using quillmere::use_letter;
using quillmere::utc_date;

}  // namespace quillmere::desktop
