#pragma once
// Running outside checkers (qpdf, poppler, zbarimg) on files the tests wrote.

#include <string>

namespace quillmere::testsupport {

struct CommandRun {
  int code = -1;    // the exit status; -1 when it could not run or was killed
  std::string out;  // what it wrote on standard output
};

// Runs a shell command line. Build it only from fixed words and the tests' own quoted temporary
// paths. Standard error joins the output when `with_stderr`, and is dropped otherwise.
CommandRun run_command(const std::string& command, bool with_stderr = false);

}  // namespace quillmere::testsupport
