#pragma once
// Running outside programs (qpdf, poppler, zbarimg, b3sum) on what the tests and benchmarks
// wrote.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::testsupport {

struct CommandRun {
  int code = -1;    // the exit status; -1 when it could not run or was killed
  std::string out;  // what it wrote on standard output
};

// Runs a shell command line. Build it only from fixed words and the tests' own quoted temporary
// paths. Standard error joins the output when `with_stderr`, and is dropped otherwise.
CommandRun run_command(const std::string& command, bool with_stderr = false);

struct ProgramRun {
  std::string out;           // its standard output
  double cpu_seconds = 0.0;  // user + system time of the child
};

// Runs a program without a shell (argv[0] looked up in PATH) with `input` on its standard input
// (small: it must fit the pipe). Nothing when it could not run or exited with a failure.
std::optional<ProgramRun> run_program(const std::vector<std::string>& args,
                                      std::string_view input = {});

}  // namespace quillmere::testsupport
