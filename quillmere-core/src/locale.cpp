/*
 * Finds the user's two-letter region, first from LC_ALL, then LC_PAPER, then LANG, and on Apple
 * platforms from the global AppleLocale default read through the defaults tool. region() computes
 * this once and caches it. use_letter then picks Letter or A4 paper when the setting does not name
 * one.
 */
#include "quillmere/locale.hpp"

#include <cstdlib>
#include <vector>

#include "quillmere/text.hpp"

#ifdef __APPLE__
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace quillmere {

namespace {

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// An unset variable returns nullopt. So does one whose value holds no region, and find_region then
// tries the next name.
std::optional<std::string> region_from_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return region_from_locale(value);
}

#ifdef __APPLE__
// Standard output of `defaults read -g AppleLocale`, run without a shell; empty on failure.
std::string apple_locale() {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  char arg0[] = "defaults", arg1[] = "read", arg2[] = "-g", arg3[] = "AppleLocale";
  char* argv[] = {arg0, arg1, arg2, arg3, nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "defaults", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent closes its write end so read sees end of file once the child exits. A spawn failure
  // leaves out empty.
  close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0 && out.size() < 4096) out.append(buf, n);
    int status = 0;
    // Waiting reaps the child so it does not linger as a zombie.
    waitpid(pid, &status, 0);
  }
  close(fds[0]);
  return std::string(trim_ws(lossy_utf8(out)));
}
#endif

std::optional<std::string> find_region() {
  for (const char* name : {"LC_ALL", "LC_PAPER", "LANG"})
    if (auto r = region_from_env(name)) return r;
#ifdef __APPLE__
  if (auto r = region_from_locale(apple_locale())) return r;
#endif
  return std::nullopt;
}

}  // namespace

// Drops everything from the first '.' or '@', splits on '_' or '-', and returns the last
// two-letter alphabetic part that is not the first part, in upper case. "en_US.UTF-8" gives US and
// "zh-Hant-TW" gives TW, while "en" or "C" give nullopt.
std::optional<std::string> region_from_locale(std::string_view locale) {
  if (const auto cut = locale.find_first_of("@."); cut != locale.npos)
    locale = locale.substr(0, cut);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto sep = locale.find_first_of("_-", start);
    parts.push_back(locale.substr(start, sep == locale.npos ? locale.npos : sep - start));
    if (sep == locale.npos) break;
    start = sep + 1;
  }
  if (parts.size() < 2) return std::nullopt;
  // The loop stops before the first part, so a language code such as "de" in "de-ch" is never
  // taken as the region.
  for (auto it = parts.rbegin(); it + 1 != parts.rend(); ++it) {
    if (it->size() == 2 && is_ascii_letter((*it)[0]) && is_ascii_letter((*it)[1])) {
      std::string r(*it);
      for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      return r;
    }
  }
  return std::nullopt;
}

const std::optional<std::string>& region() {
  // A function-local static: initialised once, even when two threads ask at the same time.
  static const std::optional<std::string> found = find_region();
  return found;
}

// An explicit "letter" or "a4" setting wins. Otherwise Letter is used only for the listed regions,
// and an unknown region gets A4.
bool use_letter(std::string_view paper_size, const std::optional<std::string>& region) {
  if (paper_size == "letter") return true;
  if (paper_size == "a4") return false;
  if (!region) return false;
  return *region == "US" || *region == "CA" || *region == "MX" || *region == "PH";
}

}  // namespace quillmere
