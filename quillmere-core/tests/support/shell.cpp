#include "shell.hpp"

#include <sys/wait.h>

#include <cstdio>

namespace quillmere::testsupport {

CommandRun run_command(const std::string& command, bool with_stderr) {
  CommandRun r;
  FILE* p = ::popen((command + (with_stderr ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = ::pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace quillmere::testsupport
