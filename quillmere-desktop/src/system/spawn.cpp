/*
 * Runs helper programs through posix_spawnp, which searches PATH, with their standard streams
 * redirected. start builds the file actions and, when asked, a pipe for standard output. The three
 * public functions differ only in what follows start: spawn_detached hands the pid to a detached
 * thread that reaps it, run_wait waits inline, and capture_output drains the pipe to end-of-file
 * before waiting. Each child that starts is waited on by one of these paths.
 */
#include "system/spawn.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace quillmere::desktop::system {
namespace {

struct Spawned {
  pid_t pid = -1;
  int out_fd = -1;  // read end of the child's standard output, when captured
};

// stdin and stderr go to /dev/null; stdout too unless it is captured through a pipe.
std::optional<Spawned> start(const std::vector<std::string>& argv, bool capture) {
  if (argv.empty()) return std::nullopt;
  int pipe_fds[2] = {-1, -1};
  // O_CLOEXEC keeps both pipe ends out of the child; the dup2 onto descriptor 1 still reaches it,
  // because dup2 clears close-on-exec on the new descriptor.
  if (capture && pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (capture)
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its own write end, or the read loop in capture_output would never see
  // end-of-file.
  if (capture) close(pipe_fds[1]);
  if (rc != 0) {
    if (capture) close(pipe_fds[0]);
    return std::nullopt;
  }
  return Spawned{pid, capture ? pipe_fds[0] : -1};
}

int wait_exit(pid_t pid) {
  int status = 0;
  // Retries when a signal interrupts the wait; any other failure gives -1.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  // A child ended by a signal also gives -1, the same as a failed wait.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool spawn_detached(const std::vector<std::string>& argv) {
  auto child = start(argv, false);
  if (!child) return false;
  std::thread([pid = child->pid] { wait_exit(pid); }).detach();
  return true;
}

std::optional<int> run_wait(const std::vector<std::string>& argv) {
  auto child = start(argv, false);
  if (!child) return std::nullopt;
  return wait_exit(child->pid);
}

std::optional<std::string> capture_output(const std::vector<std::string>& argv) {
  auto child = start(argv, true);
  if (!child) return std::nullopt;
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(child->out_fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(child->out_fd);
  // Output is discarded unless the program exited with status 0, so a partial answer from a
  // failing helper never reaches the caller.
  if (wait_exit(child->pid) != 0) return std::nullopt;
  return out;
}

}  // namespace quillmere::desktop::system
