#pragma once
// Two computers on one machine: a virtual X server per "computer", and the sending peer program
// running on one of them, watched through the lines it prints.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "quillmere/bytes.hpp"

extern char** environ;

namespace qm_test {

// A child process, stopped and reaped when dropped.
class Child {
 public:
  // Starts argv with the environment changed by `env`; its standard output comes back through
  // `lines` when `capture` is set.
  static std::optional<Child> spawn(const std::vector<std::string>& argv,
                                    const std::map<std::string, std::string>& env, bool capture) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
      const std::string kv(*e);
      const auto eq = kv.find('=');
      if (eq != std::string::npos && env.count(kv.substr(0, eq))) continue;
      envs.push_back(kv);
    }
    for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> av, ev;
    for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    for (const auto& e : envs) ev.push_back(const_cast<char*>(e.c_str()));
    ev.push_back(nullptr);

    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (capture) {
      if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
      posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    }
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), ev.data());
    posix_spawn_file_actions_destroy(&fa);
    if (capture) close(fds[1]);
    if (rc != 0) {
      if (capture) close(fds[0]);
      return std::nullopt;
    }
    Child c;
    c.pid_ = pid;
    c.out_ = capture ? fds[0] : -1;
    return c;
  }

  Child() = default;
  Child(Child&& o) noexcept : pid_(std::exchange(o.pid_, -1)), out_(std::exchange(o.out_, -1)) {
    buffer_ = std::move(o.buffer_);
  }
  Child& operator=(Child&& o) noexcept {
    if (this != &o) {
      stop();
      pid_ = std::exchange(o.pid_, -1);
      out_ = std::exchange(o.out_, -1);
      buffer_ = std::move(o.buffer_);
    }
    return *this;
  }
  ~Child() { stop(); }

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 300 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(10'000);
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
      pid_ = -1;
    }
    if (out_ >= 0) close(out_);
    out_ = -1;
  }

  // The next line of output, or nothing when none comes in time or the output ends.
  std::optional<std::string> line(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (out_ < 0 || left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[512];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Lines until one begins with `prefix` (its rest), or nothing; "error" lines end the wait.
  std::optional<std::string> expect(const std::string& prefix, std::chrono::milliseconds timeout,
                                    std::string* error = nullptr) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      const auto l = line(std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now()));
      if (!l) return std::nullopt;
      if (l->rfind(prefix, 0) == 0) return l->substr(std::min(l->size(), prefix.size() + 1));
      if (l->rfind("error", 0) == 0) {
        if (error) *error = *l;
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// A virtual X server on a free display number, local connections only.
struct VirtualDisplay {
  Child server;
  std::string name;  // ":N"

  static std::optional<VirtualDisplay> start(const std::string& geometry) {
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    // The server writes its display number to fds[1] once it accepts connections.
    auto c = Child::spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", geometry,
                           "-nolisten", "tcp"},
                          {}, false);
    close(fds[1]);
    if (!c) {
      close(fds[0]);
      return std::nullopt;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until && number.find('\n') == std::string::npos) {
      if (poll(&p, 1, 200) <= 0) continue;
      char buf[16];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
    if (number.empty()) return std::nullopt;
    VirtualDisplay d{std::move(*c), ":" + number};
    return d;
  }
};

// The sending peer program once its codes are on screen.
struct PeerSender {
  Child process;
  std::string hash;  // the fingerprint of what it sends
  int x = 0, y = 0, width = 0, height = 0;
  std::uint64_t pass_frames = 0;     // frames of one pass over the source packets
  unsigned fps = 0;                  // distinct frames per second
  std::filesystem::path shown_file;  // where it keeps the count of distinct frames shown

  // The x11 camera setting aimed at the peer's window.
  std::string camera_setting(const std::string& display) const {
    std::ostringstream s;
    s << "x11:" << display << "/" << x << "," << y << "," << width << "," << height;
    return s.str();
  }
  double nominal_secs() const { return fps ? double(pass_frames) / fps : 0; }
  // Distinct frames shown so far. The sender may show fewer per second than its profile names:
  // small modules on screen slow it, and so does a virtual display that repaints slowly.
  std::optional<std::uint64_t> shown_frames() const {
    std::uint64_t n = 0;
    if (std::ifstream in(shown_file); in >> n) return n;
    return std::nullopt;
  }
};

inline std::expected<PeerSender, std::string> start_peer(
    const std::string& program, const std::string& display, const std::filesystem::path& config,
    const std::filesystem::path& folder, const std::string& speed, const std::string& password = {},
    bool fill_display = false, const std::map<std::string, std::string>& more_env = {}) {
  using namespace std::chrono_literals;
  std::filesystem::remove_all(config);
  std::vector<std::string> argv = {program, folder.string(), speed};
  if (!password.empty()) argv.push_back(password);
  std::filesystem::create_directories(config);
  const std::filesystem::path shown = config / "shown";
  std::map<std::string, std::string> env = {{"DISPLAY", display},
                                            {"QUILLMERE_CONFIG_DIR", config.string()},
                                            {"QM_PEER_SHOWN", shown.string()},
                                            {"QM_PEER_FILL", fill_display ? "1" : "0"}};
  env.insert(more_env.begin(), more_env.end());
  auto c = Child::spawn(argv, env, true);
  if (!c) return std::unexpected("the peer program did not start");
  PeerSender p;
  p.process = std::move(*c);
  p.shown_file = shown;
  std::string error;
  const auto win = p.process.expect("window", 20s, &error);
  if (!win) return std::unexpected("no window: " + error);
  std::istringstream(*win) >> p.x >> p.y >> p.width >> p.height;
  const auto hash = p.process.expect("pack", 60s, &error);
  if (!hash) return std::unexpected("no pack: " + error);
  p.hash = *hash;
  if (!p.process.expect("codes", 60s, &error)) return std::unexpected("no codes: " + error);
  const auto prof = p.process.expect("profile", 5s, &error);
  if (!prof) return std::unexpected("no profile: " + error);
  std::istringstream(*prof) >> p.pass_frames >> p.fps;
  return p;
}

// A folder of a few hundred kilobytes: text that compresses well, and a file that does not.
inline void make_folder(const std::filesystem::path& dir, std::size_t text_kb, std::size_t noise_kb,
                        std::uint32_t seed) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "notes");
  std::uint32_t x = seed;
  const auto next = [&x] { return x = x * 1664525u + 1013904223u; };
  {
    std::ofstream out(dir / "notes" / "log.txt");
    for (std::size_t i = 0; out.tellp() < std::streamoff(text_kb * 1024); ++i)
      out << "day " << i << ": walked " << next() % 30 << " km, " << next() % 9
          << " photos, weather fine\n";
  }
  std::ofstream(dir / "readme.md") << "# Trip\nRoute and photos.\n";
  quillmere::Bytes noise(noise_kb * 1024);
  for (auto& b : noise) b = static_cast<std::uint8_t>(next() >> 24);
  std::ofstream(dir / "route.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(noise.data()), std::streamsize(noise.size()));
}

// Whether two folders hold the same files with the same bytes.
inline bool same_tree(const std::filesystem::path& a, const std::filesystem::path& b) {
  namespace fs = std::filesystem;
  const auto list = [](const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      out[fs::relative(e.path(), root).generic_string()] =
          std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
  };
  return list(a) == list(b);
}

}  // namespace qm_test
