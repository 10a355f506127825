// The password prompt on the terminal, and putting the terminal back however the prompt ends.

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "cli.hpp"

namespace quillmere::cli {

namespace {

// The terminal as it was before the prompt turned echo off, for the signal handlers to put back
// when the prompt is interrupted (Ctrl-C, a hang-up, a kill) or stopped (Ctrl-Z): the shell would
// otherwise be left without echo. The quiet settings are what a continued prompt goes back to.
volatile std::sig_atomic_t g_tty_fd = -1;
termios g_tty_saved{};
termios g_tty_quiet{};
constexpr int kPromptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

extern "C" void restore_terminal_and_end(int sig) {
  if (g_tty_fd >= 0) ::tcsetattr(g_tty_fd, TCSANOW, &g_tty_saved);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Ctrl-Z: echo back on, stop as the default action would, and once continued (fg) turn echo off
// again for the prompt that is still waiting.
extern "C" void restore_terminal_and_stop(int) {
  const int saved_errno = errno;
  if (g_tty_fd >= 0) ::tcsetattr(g_tty_fd, TCSANOW, &g_tty_saved);
  struct sigaction stop {
  }, mine{};
  stop.sa_handler = SIG_DFL;
  ::sigaction(SIGTSTP, &stop, &mine);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &tstp, nullptr);  // blocked while its own handler runs
  ::raise(SIGTSTP);
  // Continued.
  ::sigaction(SIGTSTP, &mine, nullptr);
  if (g_tty_fd >= 0) ::tcsetattr(g_tty_fd, TCSANOW, &g_tty_quiet);
  errno = saved_errno;
}

// Echo off for as long as it lives, put back however the prompt ends or stops.
class QuietTerminal {
 public:
  explicit QuietTerminal(int fd) {
    if (::tcgetattr(fd, &g_tty_saved) != 0) return;
    for (std::size_t i = 0; i < std::size(kPromptSignals); ++i) {
      struct sigaction sa {};
      const bool stop = kPromptSignals[i] == SIGTSTP;
      sa.sa_handler = stop ? restore_terminal_and_stop : restore_terminal_and_end;
      // The read of the password goes on after a stop instead of failing as interrupted.
      sa.sa_flags = stop ? SA_RESTART : 0;
      sigemptyset(&sa.sa_mask);
      ::sigaction(kPromptSignals[i], &sa, &previous_[i]);
    }
    g_tty_quiet = g_tty_saved;
    g_tty_quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    g_tty_fd = fd;
    ::tcsetattr(fd, TCSAFLUSH, &g_tty_quiet);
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
