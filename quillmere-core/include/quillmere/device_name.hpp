#pragma once
// The name a device goes by when its user has not chosen one: the desktop application's first
// settings and the command line's Wi-Fi offers both use it.

#include <string>
#include <string_view>

namespace quillmere {

// "{platform}-Quillmere-{three characters}".
std::string generate_device_name();
// Three characters drawn uniformly from digits and capitals without I, L and O.
std::string random_suffix();
// "Linux" here, "Mac" on macOS.
std::string_view device_prefix();

}  // namespace quillmere
