/*
 * Runs outside programs and gathers their standard output. run_command hands the whole line to the
 * shell through popen, with standard error either joined to the output or sent to /dev/null, and
 * reports the exit status. run_program skips the shell: it spawns argv directly, wires two
 * close-on-exec pipes to the child's standard input and output, writes the input, reads the output
 * to end-of-file, and then reaps the child with wait4 so that the child's CPU time can be
 * reported.
 */
#include "shell.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

extern char** environ;

namespace quillmere::testsupport {

CommandRun run_command(const std::string& command, bool with_stderr) {
  CommandRun r;
  FILE* p = ::popen((command + (with_stderr ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = ::pclose(p);
  // A child ended by a signal gets -1, the same as a command that never started. Otherwise the
  // code is the 0 to 255 exit status.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::optional<ProgramRun> run_program(const std::vector<std::string>& args,
                                      std::string_view input) {
  int in_pipe[2], out_pipe[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child. The dup2 copies on descriptors 0 and
  // 1 do not carry the flag, so they stay open in the child.
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return std::nullopt;
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(in_pipe[0]);
    close(in_pipe[1]);
    return std::nullopt;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop the child's ends. Otherwise the read below would never see end-of-file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (rc == 0 && !input.empty()) {
    [[maybe_unused]] auto n = write(in_pipe[1], input.data(), input.size());  // fits the pipe
  }
  // Closing the write end gives the child end-of-file on its input.
  close(in_pipe[1]);
  ProgramRun r;
  char buf[4096];
  for (ssize_t n; rc == 0 && (n = read(out_pipe[0], buf, sizeof buf)) > 0;) r.out.append(buf, n);
  close(out_pipe[0]);
  int status = 0;
  rusage ru{};
  // wait4 is used instead of waitpid because it also fills the rusage. A failed spawn, a signal or
  // a non-zero exit all return nothing.
  if (rc != 0 || wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return std::nullopt;
  auto secs = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  r.cpu_seconds = secs(ru.ru_utime) + secs(ru.ru_stime);
  return r;
}

}  // namespace quillmere::testsupport
