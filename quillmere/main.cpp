// The program entry: runs the application; a fatal error ends it with status 1.
#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

#include "window/window.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (auto ran = quillmere::desktop::run(args); !ran) {
    fmt::print(stderr, "Quillmere: {}\n", ran.error().display());
    return 1;
  }
  return 0;
}
