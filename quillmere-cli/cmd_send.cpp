// send: offer a pack over a direct encrypted connection and wait for a receiver; receive's
// progress bar lives here too.

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "quillmere/clipboard.hpp"
#include "quillmere/device_name.hpp"
#include "quillmere/fast.hpp"
#include "quillmere/selection.hpp"
#include "quillmere/text.hpp"

namespace quillmere::cli {

using fast::SocketAddr;

namespace {

// Set by Ctrl-C; the offerer reads it between accept tries.
std::atomic<std::atomic<bool>*> g_cancel{nullptr};

extern "C" void on_interrupt(int) {
  if (auto* flag = g_cancel.load()) flag->store(true);
  ::signal(SIGINT, SIG_DFL);  // a second Ctrl-C ends the program at once
}

// Two module rows per line with half blocks; light modules are drawn, as terminal QR codes
// usually are, so the code reads on a dark background. A 4-module quiet zone surrounds it.
void print_code(const QrMatrix& qr, std::FILE* to) {
  const int quiet = 4, size = static_cast<int>(qr.width);
  auto light = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= size || y >= size) return true;
    return !qr.dark(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
  };
  for (int y = -quiet; y < size + quiet; y += 2) {
    std::string line;
    for (int x = -quiet; x < size + quiet; ++x) {
      const bool top = light(x, y), bottom = light(x, y + 1);
      line += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
    }
    std::fprintf(to, "%s\n", line.c_str());
  }
}

Result<SocketAddr> parse_bind(std::string_view text) {
  if (auto where = SocketAddr::parse_port_optional(text)) return *where;
  return fail(err::Fast{"not an address: " + std::string(text)});
}

}  // namespace

ProgressBar::ProgressBar(std::string label) : label_(std::move(label)) {}

ProgressBar::~ProgressBar() {
  finish();
}

void ProgressBar::update(std::uint64_t done, std::uint64_t total) {
  const auto now = std::chrono::steady_clock::now();
  if (done < total && shown_ && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  shown_ = true;
  constexpr int kWidth = 30;
  const double f = total ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
  const int fill = static_cast<int>(f * kWidth);
  std::string bar(static_cast<std::size_t>(fill), '#');
  bar.resize(kWidth, '.');
  std::fprintf(stderr, "\r%s [%s] %3d%%  %.1f / %.1f MiB", label_.c_str(), bar.c_str(),
               static_cast<int>(f * 100), static_cast<double>(done) / 1048576.0,
               static_cast<double>(total) / 1048576.0);
  std::fflush(stderr);
}

void ProgressBar::finish() {
  if (shown_) std::fputc('\n', stderr);
  shown_ = false;
}

int cmd_send(const Args& args) {
  std::optional<std::string_view> bind, text;
  std::vector<std::filesystem::path> paths;
  ArgScanner scan(args);
  while (scan.next()) {
    if (scan.is_option()) {
      if (scan.is("--bind") && !bind) {
        bind = scan.value();
        if (!bind) return usage(kSendUsage);
      } else if (scan.is("--text") && !text) {
        text = scan.value();
        if (!text) return usage(kSendUsage);
      } else {
        return usage(kSendUsage);
      }
    } else {
      paths.emplace_back(std::string(scan.current()));
    }
  }
  if (text.has_value() == !paths.empty()) return usage(kSendUsage);

  Bytes pack;
  if (text) {
    auto kind = paste_kind(*text);
    if (!kind) return report("Nothing to send.");
    if (!is_valid_utf8(*text)) return report(Error(err::NotUtf8{}));
    auto p = pack_clipboard(*kind, *text);
    if (!p) return report(p.error());
    pack = std::move(p->bytes);
  } else {
    auto p = pack_send_paths(paths, false, {});
    if (!p) return report(p.error());
    pack = std::move(p->pack.bytes);
  }

  Result<SocketAddr> where = bind ? parse_bind(*bind) : fast::pick_bind_addr(0);
  if (!where) return report(where.error());
  if (auto st = fast::check_bind_addr(*where); !st) return report(st.error());
  auto listener = fast::bind_tcp_listener(*where);
  if (!listener) return report(listener.error());
  auto bound = listener->local_addr();
  if (!bound) return report(bound.error());
  auto pin = fast::generate_pin();
  if (!pin) return report(pin.error());

  // Ctrl-C is caught before anything is shown, so it always cancels cleanly.
  fast::CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  g_cancel = cancel.get();
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  ::sigaction(SIGINT, &sa, nullptr);
  const fast::Ticket ticket{generate_device_name(), *bound, *pin};
  std::printf("Listening on %s\nPIN: %s\nTicket: %s\n", bound->to_string().c_str(), pin->c_str(),
              ticket.text().c_str());
  if (auto code = ticket.qr_matrix()) print_code(*code, stdout);
  std::printf("Waiting for a receiver (Ctrl-C cancels)...\n");
  std::fflush(stdout);

  ProgressBar bar("Sending");
  auto served =
      fast::serve_pack(std::move(*listener), *pin, pack, cancel,
                       [&](std::uint64_t done, std::uint64_t total) { bar.update(done, total); });
  bar.finish();
  ::signal(SIGINT, SIG_DFL);
  g_cancel = nullptr;
  if (!served) {
    if (served.error().is<err::Cancelled>()) return report("Cancelled.");
    return report(served.error());
  }
  std::printf("Sent %zu bytes; the receiver confirmed them.\n", pack.size());
  return 0;
}

}  // namespace quillmere::cli
