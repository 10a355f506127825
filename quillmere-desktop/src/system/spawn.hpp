#pragma once
// Running helper programs with an argument vector (never through a shell). Their standard
// input, output and error are kept away from ours.

#include <optional>
#include <string>
#include <vector>

namespace quillmere::desktop::system {

// Starts the program and returns at once; a background thread reaps it. False when it could
// not be started.
bool spawn_detached(const std::vector<std::string>& argv);
// Runs the program to its end; its exit status, or nullopt when it could not be started.
std::optional<int> run_wait(const std::vector<std::string>& argv);
// Runs the program to its end and returns its standard output when it exited with status 0.
std::optional<std::string> capture_output(const std::vector<std::string>& argv);

}  // namespace quillmere::desktop::system
