#pragma once
// Running quillmere-cli (or a helper program) from end-to-end tests: an argument vector, never
// a shell; standard output and error captured in files; a chosen environment.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quillmere::clitest {

namespace fs = std::filesystem;

struct Outcome {
  int code = -1;  // the exit status; -1 when the program did not start or was killed
  std::string out, err;
};

struct RunOptions {
  fs::path stdin_file = "/dev/null";
  // In a session of its own: no controlling terminal to ask for a password on.
  bool new_session = false;
  // Variables set for the program; they replace the caller's of the same name.
  std::map<std::string, std::string> env;
  // Variables of the caller the program must not see.
  std::vector<std::string> unset;
  // The working folder of the program; empty: the caller's.
  fs::path cwd;
};

std::string slurp(const fs::path& p);
// Writes `bytes` to `p`, creating its folder first.
void spit(const fs::path& p, const std::string& bytes);

// A program started in the background with standard output and error in the given files. It is
// killed when dropped while still running.
class Process {
 public:
  // argv[0] is looked up in PATH.
  Process(const std::vector<std::string>& argv, fs::path out, fs::path err,
          const RunOptions& options = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Waits for the end; the exit status, or -1 when it did not start or was killed.
  int wait();
  // Sends `sig` while the program runs (never to pid -1, which would mean every process).
  void signal(int sig) const;

  pid_t pid = -1;
  fs::path out, err;
  long max_rss_kib = 0;  // the program's peak resident memory, once wait() returned
  // What the program had written to storage (the kernel's write_bytes: pages it dirtied), once
  // wait() returned.
  std::uint64_t written_bytes = 0;
};

// quillmere-cli with `args` in the background, its output in `dir`/`tag`.out and .err.
Process start_cli(std::vector<std::string> args, const fs::path& dir, const std::string& tag,
                  const RunOptions& options = {});

// Runs `argv` to its end, standard output and error through files in `scratch`.
Outcome run_program(const std::vector<std::string>& argv, const fs::path& scratch,
                    const RunOptions& options = {});
// The same for quillmere-cli with `args`.
Outcome run_cli(std::vector<std::string> args, const fs::path& scratch,
                const RunOptions& options = {});

// The value after "Ticket: " once the sender has printed it (empty after 60 s without: a sender
// lists its files first, and twenty thousand of them take longer than 5 s under qemu).
std::string ticket_of(const Process& sender);
// "127.0.0.1:PORT" and the PIN of a ticket of a sender on 127.0.0.1.
std::string peer_of(const std::string& ticket);
std::string pin_of(const std::string& ticket);

// Whether two files hold the same bytes, read a piece at a time.
bool same_bytes(const fs::path& a, const fs::path& b);

// A fresh folder per test, named after the suite and the test, removed afterwards.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  Outcome run(std::vector<std::string> args, const RunOptions& options = {}) {
    return run_cli(std::move(args), dir_, options);
  }

  fs::path dir_;
};

}  // namespace quillmere::clitest
