/*
 * Starts the command-line program as a child process with its standard streams redirected to files
 * and a chosen environment, then waits for it and collects the exit code, output and resource use.
 * A Process spawns in its constructor. wait() reaps it once, and the destructor kills and reaps
 * any child not yet reaped. run_program builds a Process, waits and reads back both output files.
 * CliTest gives each test a fresh folder of its own and points the configuration folder there. The
 * remaining helpers read sender output and compare files.
 */
#include "cli_runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <thread>

extern char** environ;

namespace quillmere::clitest {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spit(const fs::path& p, const std::string& bytes) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

namespace {

// The caller's environment with the options' variables set and the unwanted ones left out.
std::vector<std::string> environment(const RunOptions& options) {
  // The option variables go first; any inherited entry with the same key, or a key listed in
  // unset, is skipped, so each key appears once. An entry without '=' is treated as a key in full.
  std::vector<std::string> vars;
  for (const auto& [k, v] : options.env) vars.push_back(k + "=" + v);
  for (char** e = environ; *e; ++e) {
    const std::string_view s(*e);
    const std::string key(s.substr(0, s.find('=')));
    if (options.env.contains(key) ||
        std::find(options.unset.begin(), options.unset.end(), key) != options.unset.end())
      continue;
    vars.emplace_back(s);
  }
  return vars;
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, fs::path out_file, fs::path err_file,
                 const RunOptions& options)
    : out(std::move(out_file)), err(std::move(err_file)) {
  // posix_spawnp needs non-const char pointers, so the strings are copied here and must outlive
  // the spawn call below.
  std::vector<std::string> args = argv, env = environment(options);
  std::vector<char*> arg_ptrs, env_ptrs;
  for (auto& a : args) arg_ptrs.push_back(a.data());
  arg_ptrs.push_back(nullptr);
  for (auto& e : env) env_ptrs.push_back(e.data());
  env_ptrs.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child opens these itself; stdout and stderr are truncated, so each run's files hold only
  // that run's output.
  posix_spawn_file_actions_addopen(&fa, 0, options.stdin_file.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, options.cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (options.new_session) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t child = -1;
  // pid is set only when the spawn succeeds, which is why wait(), signal() and the destructor all
  // check pid > 0 first.
  if (posix_spawnp(&child, arg_ptrs[0], &fa, &attr, arg_ptrs.data(), env_ptrs.data()) == 0)
    pid = child;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
}

Process start_cli(std::vector<std::string> args, const fs::path& dir, const std::string& tag,
                  const RunOptions& options) {
  args.insert(args.begin(), QM_CLI_PATH);
  return Process(args, dir / (tag + ".out"), dir / (tag + ".err"), options);
}

Process::~Process() {
  if (pid > 0) {
    // Killing before waiting keeps a still-running child from blocking the destructor and from
    // being left unreaped.
    signal(SIGKILL);
    wait();
  }
}

void Process::signal(int sig) const {
  if (pid > 0) ::kill(pid, sig);
}

int Process::wait() {
  if (pid <= 0) return -1;
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  max_rss_kib = usage.ru_maxrss;
  // The code counts each output block as 512 bytes, so 2048 blocks give 1 MiB written.
  written_bytes = static_cast<std::uint64_t>(usage.ru_oublock) * 512;
  // Clearing pid makes a second wait() return -1 and leaves the destructor nothing to kill.
  pid = -1;
  // A child ended by a signal reports -1, which tests expect for killed receives.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Outcome run_program(const std::vector<std::string>& argv, const fs::path& scratch,
                    const RunOptions& options) {
  Outcome r;
  Process p(argv, scratch / "stdout", scratch / "stderr", options);
  if (p.pid <= 0) return r;  // the files may hold an earlier run's output
  r.code = p.wait();
  r.out = slurp(scratch / "stdout");
  r.err = slurp(scratch / "stderr");
  return r;
}

Outcome run_cli(std::vector<std::string> args, const fs::path& scratch, const RunOptions& options) {
  args.insert(args.begin(), QM_CLI_PATH);
  return run_program(args, scratch, options);
}

void CliTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The process id and test name keep concurrent test runs out of each other's folders.
  dir_ = fs::temp_directory_path() / ("quillmere-" + std::string(info->test_suite_name()) + "-" +
                                      std::to_string(::getpid()) + "-" + info->name());
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  // The programs' configuration folder (key store, device name) is the test's own, never the
  // user's.
  ::setenv("QUILLMERE_CONFIG_DIR", (dir_ / "config").c_str(), 1);
}

void CliTest::TearDown() {
  fs::remove_all(dir_);
}

std::string ticket_of(const Process& sender) {
  // The sender writes its ticket line asynchronously, so this polls for up to 2400 × 25 ms = 60 s.
  for (int i = 0; i < 2400; ++i) {
    const std::string text = slurp(sender.out);
    auto at = text.find("Ticket: ");
    if (at != std::string::npos) {
      auto end = text.find('\n', at);
      // It returns only once the newline is seen, so a half-written line is never taken; 8 is the
      // length of "Ticket: ".
      if (end != std::string::npos) return text.substr(at + 8, end - at - 8);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return {};
}

std::string peer_of(const std::string& ticket) {
  const auto bar = ticket.rfind('|');
  const auto port_bar = ticket.rfind('|', bar - 1);
  return "127.0.0.1:" + ticket.substr(port_bar + 1, bar - port_bar - 1);
}

std::string pin_of(const std::string& ticket) {
  return ticket.substr(ticket.size() - 4);
}

// Whether two files hold the same bytes, read a piece at a time.
bool same_bytes(const fs::path& a, const fs::path& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  // Buffers no larger than the file: thousands of small files are compared too.
  std::error_code ec;
  // The buffer is the file size plus one, clamped to 1 B to 1 MiB. A 10-byte file reads 10 bytes,
  // then 0. If the size cannot be read, the error value plus one wraps to 0, which is clamped to
  // 1.
  const auto piece =
      static_cast<std::size_t>(std::clamp<std::uintmax_t>(fs::file_size(a, ec) + 1, 1, 1 << 20));
  std::string x(piece, '\0'), y(piece, '\0');
  for (;;) {
    fa.read(x.data(), static_cast<std::streamsize>(x.size()));
    fb.read(y.data(), static_cast<std::streamsize>(y.size()));
    // Differing counts mean differing lengths; both counts zero means both files ended together
    // with every piece equal.
    if (fa.gcount() != fb.gcount()) return false;
    if (fa.gcount() == 0) return true;
    if (x.compare(0, static_cast<std::size_t>(fa.gcount()), y, 0,
                  static_cast<std::size_t>(fb.gcount())) != 0)
      return false;
  }
}

}  // namespace quillmere::clitest
