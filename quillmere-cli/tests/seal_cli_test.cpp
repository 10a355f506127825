#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_runner.hpp"
#include "quillmere/seal.hpp"

namespace fs = std::filesystem;
using namespace quillmere::clitest;

namespace {

class SealCli : public CliTest {
 protected:
  // Runs the program with QUILLMERE_PASSWORD set, no terminal and stdin from `stdin_file`.
  Outcome run(std::vector<std::string> args, const std::string& password,
              const fs::path& stdin_file = "/dev/null") {
    RunOptions options;
    options.stdin_file = stdin_file;
    options.new_session = true;
    options.env = {{"QUILLMERE_PASSWORD", password}};
    return CliTest::run(std::move(args), options);
  }
};

}  // namespace

TEST_F(SealCli, RoundTripThroughFilesAndStandardStreams) {
  std::string content = "a pack, or any bytes at all\n";
  for (int i = 0; i < 4096; ++i) content.push_back(static_cast<char>(i * 7));
  spit(dir_ / "in", content);

  Outcome sealed =
      run({"seal", (dir_ / "in").string(), "-o", (dir_ / "sealed").string()}, "s3cret pw");
  ASSERT_EQ(sealed.code, 0) << sealed.err;
  EXPECT_EQ(sealed.err, "");
  const std::string sealed_bytes = slurp(dir_ / "sealed");
  EXPECT_EQ(sealed_bytes.size(), content.size() + 68);
  EXPECT_TRUE(quillmere::is_sealed(quillmere::as_bytes(sealed_bytes)));

  // Opened from standard input onto standard output.
  Outcome opened = run({"unseal", "-", "-o", "-"}, "s3cret pw", dir_ / "sealed");
  ASSERT_EQ(opened.code, 0) << opened.err;
  EXPECT_EQ(opened.out, content);
}

TEST_F(SealCli, WrongPasswordFailsAndWritesNothing) {
  spit(dir_ / "in", "secret content");
  ASSERT_EQ(
      run({"seal", (dir_ / "in").string(), "-o", (dir_ / "sealed").string()}, "right one").code, 0);
  Outcome r =
      run({"unseal", (dir_ / "sealed").string(), "-o", (dir_ / "out").string()}, "wrong one");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "quillmere-cli: wrong password\n");
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

TEST_F(SealCli, RefusalsAndUsage) {
  spit(dir_ / "in", "plain bytes, not sealed");
  const std::string in = (dir_ / "in").string(), out = (dir_ / "out").string();
  struct Case {
    std::vector<std::string> args;
    std::string password;
    int code;
    std::string err;
  } cases[] = {
      {{"seal", in, "-o", out}, "five5", 1, "quillmere-cli: password is too short\n"},
      {{"unseal", in, "-o", out},
       "right one",
       1,
       "quillmere-cli: not a password-protected payload\n"},
      {{"seal", in}, "right one", 2, "usage: quillmere-cli seal IN -o OUT [--force]\n"},
      {{"unseal", in, in, "-o", out},
       "right one",
       2,
       "usage: quillmere-cli unseal IN -o OUT [--force]\n"},
      {{"unseal", in, "-o"}, "right one", 2, "usage: quillmere-cli unseal IN -o OUT [--force]\n"},
  };
  for (const auto& c : cases) {
    Outcome r = run(c.args, c.password);
    EXPECT_EQ(r.code, c.code) << c.args[0] << " " << c.args.size();
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(fs::exists(out));
  }
}

// On a real terminal: Ctrl-C at the password prompt ends the program and leaves the terminal
// echoing again, as it was before the prompt.
TEST_F(SealCli, InterruptedPromptGivesTheTerminalBack) {
  spit(dir_ / "in", "secret");
  int master = -1;
  const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::unsetenv("QUILLMERE_PASSWORD");
    const std::string in = (dir_ / "in").string(), out = (dir_ / "out").string();
    ::execl(QM_CLI_PATH, QM_CLI_PATH, "seal", in.c_str(), "-o", out.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string seen;
  for (int i = 0; i < 400 && seen.find("Password: ") == std::string::npos; ++i) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 25) > 0) {
      char buf[256];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) seen.append(buf, static_cast<std::size_t>(n));
    }
  }
  ASSERT_NE(seen.find("Password: "), std::string::npos) << seen;
  termios during{};
  ASSERT_EQ(::tcgetattr(master, &during), 0);
  EXPECT_EQ(during.c_lflag & ECHO, 0u);  // the prompt hides what is typed

  ASSERT_EQ(::write(master, "\x03", 1), 1);  // Ctrl-C, as typed
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  termios after{};
  ASSERT_EQ(::tcgetattr(master, &after), 0);
  EXPECT_NE(after.c_lflag & ECHO, 0u);
  ::close(master);
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

namespace {

// Reads what the terminal shows until `want` appears (or about ten seconds pass).
std::string read_until(int master, const std::string& want, std::string& seen) {
  for (int i = 0; i < 400 && seen.find(want) == std::string::npos; ++i) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 25) > 0) {
      char buf[256];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) seen.append(buf, static_cast<std::size_t>(n));
    }
  }
  return seen;
}

bool echoing(int master) {
  termios t{};
  return ::tcgetattr(master, &t) == 0 && (t.c_lflag & ECHO) != 0;
}

// Whether the terminal's echo becomes `on` within about two seconds.
bool echo_becomes(int master, bool on) {
  for (int i = 0; i < 200; ++i) {
    if (echoing(master) == on) return true;
    ::usleep(10'000);
  }
  return false;
}

}  // namespace

// On a real terminal with job control, as a shell runs it: Ctrl-Z at the password prompt gives
// the shell its echo back while the program is stopped, and `fg` hides typing again until the
// password is in.
TEST_F(SealCli, StoppedPromptGivesTheTerminalBackUntilContinued) {
  spit(dir_ / "in", "secret");
  const std::string in = (dir_ / "in").string(), out = (dir_ / "out").string();
  int master = -1;
  const pid_t shell = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(shell, 0);
  if (shell == 0) {
    // A tiny shell: the program runs in a process group of its own in the foreground, so that
    // the terminal's Ctrl-Z stops it (the kernel does not stop an orphaned group).
    ::signal(SIGTTOU, SIG_IGN);
    ::unsetenv("QUILLMERE_PASSWORD");
    const pid_t job = ::fork();
    if (job == 0) {
      ::setpgid(0, 0);
      while (::tcgetpgrp(0) != ::getpgrp()) ::usleep(1000);
      ::signal(SIGTTOU, SIG_DFL);
      ::execl(QM_CLI_PATH, QM_CLI_PATH, "seal", in.c_str(), "-o", out.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(job, job);
    ::tcsetpgrp(0, job);
    int status = 0;
    for (;;) {
      if (::waitpid(job, &status, WUNTRACED) != job) ::_exit(120);
      if (!WIFSTOPPED(status)) break;
      ::tcsetpgrp(0, ::getpgrp());
      std::fputs("[stopped]\n", stdout);
      std::fflush(stdout);
      char line[16];
      if (!std::fgets(line, sizeof line, stdin)) ::_exit(121);  // "fg"
      ::tcsetpgrp(0, job);
      ::kill(-job, SIGCONT);
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 122);
  }

  std::string seen;
  read_until(master, "Password: ", seen);
  ASSERT_NE(seen.find("Password: "), std::string::npos) << seen;
  EXPECT_TRUE(echo_becomes(master, false));

  ASSERT_EQ(::write(master, "\x1a", 1), 1);  // Ctrl-Z, as typed
  read_until(master, "[stopped]", seen);
  ASSERT_NE(seen.find("[stopped]"), std::string::npos) << seen;
  EXPECT_TRUE(echoing(master)) << "the shell has no echo while the prompt is stopped";

  ASSERT_EQ(::write(master, "fg\n", 3), 3);
  EXPECT_TRUE(echo_becomes(master, false)) << "typing shows after fg";
  const std::size_t before = seen.size();
  ASSERT_EQ(::write(master, "long enough\n", 12), 12);
  read_until(master, "Repeat password: ", seen);
  ASSERT_EQ(::write(master, "long enough\n", 12), 12);
  int status = 0;
  ASSERT_EQ(::waitpid(shell, &status, 0), shell);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << seen;
  char rest[256];
  for (ssize_t n; (n = ::read(master, rest, sizeof rest)) > 0;)
    seen.append(rest, static_cast<std::size_t>(n));
  EXPECT_EQ(seen.find("long enough", before), std::string::npos) << seen;
  ::close(master);
  EXPECT_TRUE(fs::exists(dir_ / "out"));
}
