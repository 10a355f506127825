#pragma once
// Permissions that keep a user out keep nobody out when the tests run as root: a check that needs
// them runs in a child that has become an ordinary user.

#include <functional>
#include <string>

namespace quillmere::testing {

// Runs `check` as the user and group 65534 (no supplementary groups) in a child process when
// this process is root, else here; returns what it returned. What it reads must be open to
// others (the tests' temporary folders are).
std::string as_unprivileged(const std::function<std::string()>& check);

}  // namespace quillmere::testing
