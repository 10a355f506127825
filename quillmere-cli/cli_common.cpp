#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>

#include "cli.hpp"

namespace quillmere::cli {

int report(const Error& e) { return report(e.display()); }

int report(std::string_view message) {
  std::fprintf(stderr, "quillmere-cli: %.*s\n", static_cast<int>(message.size()), message.data());
  return 1;
}

int usage(const char* usage_line) {
  std::fprintf(stderr, "usage: quillmere-cli %s\n", usage_line);
  return 2;
}

Result<Bytes> read_input(std::string_view path) {
  if (path == "-") {
    Bytes out;
    std::uint8_t buf[65536];
    for (;;) {
      std::size_t n = std::fread(buf, 1, sizeof buf, stdin);
      out.insert(out.end(), buf, buf + n);
      if (n < sizeof buf) {
        if (std::ferror(stdin)) return fail(io_error_errno(errno, "standard input"));
        break;
      }
    }
    return out;
  }
  std::ifstream in{std::string(path), std::ios::binary};
  if (!in) return fail(io_error_errno(errno, path));
  Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(io_error_errno(errno, path));
  return out;
}

Status write_output(std::string_view path, ByteView bytes) {
  if (path == "-") {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
      return fail(io_error_errno(errno, "standard output"));
    return {};
  }
  std::ofstream out{std::string(path), std::ios::binary | std::ios::trunc};
  if (!out) return fail(io_error_errno(errno, path));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return fail(io_error_errno(errno, path));
  return {};
}

Result<std::string> read_password(std::string_view prompt) {
  if (const char* env = std::getenv("QUILLMERE_PASSWORD")) return std::string(env);
  FILE* tty = std::fopen("/dev/tty", "r+");
  if (!tty) return fail(err::Io{"no terminal to ask for a password; set QUILLMERE_PASSWORD"});
  int fd = fileno(tty);
  termios old{};
  bool restore = tcgetattr(fd, &old) == 0;
  if (restore) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  std::fprintf(tty, "%.*s", static_cast<int>(prompt.size()), prompt.data());
  std::fflush(tty);
  std::string line;
  int c;
  while ((c = std::fgetc(tty)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
  if (restore) tcsetattr(fd, TCSAFLUSH, &old);
  std::fputc('\n', tty);
  std::fclose(tty);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool ArgScanner::next() {
  ++i_;
  if (i_ >= args_.size()) return false;
  if (!after_dashdash_ && args_[i_] == "--") {
    after_dashdash_ = true;
    return next();
  }
  return true;
}

std::optional<std::string_view> ArgScanner::value() {
  if (i_ + 1 >= args_.size()) return std::nullopt;
  ++i_;
  return args_[i_];
}

}  // namespace quillmere::cli
