// The password prompt on the terminal, and putting the terminal back however the prompt ends.

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "cli.hpp"

namespace quillmere::cli {

namespace {

// The terminal as it was before the prompt turned echo off, for the signal handler to put back
// when the prompt is interrupted (Ctrl-C, a hang-up, a kill): the shell would otherwise be left
// without echo.
volatile std::sig_atomic_t g_tty_fd = -1;
termios g_tty_saved{};
constexpr int kPromptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void restore_terminal_and_end(int sig) {
  if (g_tty_fd >= 0) ::tcsetattr(g_tty_fd, TCSANOW, &g_tty_saved);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Echo off for as long as it lives, put back however the prompt ends.
class QuietTerminal {
 public:
  explicit QuietTerminal(int fd) {
    if (::tcgetattr(fd, &g_tty_saved) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = restore_terminal_and_end;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < std::size(kPromptSignals); ++i)
      ::sigaction(kPromptSignals[i], &sa, &previous_[i]);
    g_tty_fd = fd;
    termios quiet = g_tty_saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  ~QuietTerminal() {
    if (g_tty_fd < 0) return;
    ::tcsetattr(g_tty_fd, TCSAFLUSH, &g_tty_saved);
    g_tty_fd = -1;
    for (std::size_t i = 0; i < std::size(kPromptSignals); ++i)
      ::sigaction(kPromptSignals[i], &previous_[i], nullptr);
  }
  QuietTerminal(const QuietTerminal&) = delete;
  QuietTerminal& operator=(const QuietTerminal&) = delete;

 private:
  struct sigaction previous_[std::size(kPromptSignals)]{};
};

}  // namespace

Result<std::string> read_password(std::string_view prompt) {
  if (const char* env = std::getenv("QUILLMERE_PASSWORD")) return std::string(env);
  FILE* tty = std::fopen("/dev/tty", "r+");
  if (!tty) return fail(err::Io{"no terminal to ask for a password; set QUILLMERE_PASSWORD"});
  std::string line;
  {
    const QuietTerminal quiet(fileno(tty));
    std::fprintf(tty, "%.*s", static_cast<int>(prompt.size()), prompt.data());
    std::fflush(tty);
    int c;
    while ((c = std::fgetc(tty)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
  }
  std::fputc('\n', tty);
  std::fclose(tty);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace quillmere::cli
