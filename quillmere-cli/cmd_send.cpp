// send: offer a pack over a direct encrypted connection and wait for a receiver.

#include <fmt/format.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands.hpp"
#include "interrupt.hpp"
#include "quillmere/clipboard.hpp"
#include "quillmere/fast.hpp"
#include "quillmere/fast/serve.hpp"
#include "quillmere/fingerprint.hpp"
#include "quillmere/pack_stream.hpp"
#include "quillmere/selection.hpp"
#include "quillmere/text.hpp"
#include "trust_setup.hpp"

namespace quillmere::cli {

using fast::SocketAddr;

namespace {

// Set by Ctrl-C; the offerer reads it between accept tries and between the chunks it sends.
std::atomic<std::atomic<bool>*> g_cancel{nullptr};

extern "C" void on_interrupt(int) {
  if (auto* flag = g_cancel.load()) flag->store(true);
  ::signal(SIGINT, SIG_DFL);  // a second Ctrl-C ends the program at once
}

Result<SocketAddr> parse_bind(std::string_view text) {
  if (auto where = SocketAddr::parse_port_optional(text)) return *where;
  return fail(err::Fast{"not an address: " + std::string(text)});
}

// Reads and hashes what was chosen while the offerer already listens, then hands it over: in
// memory (compressed when it pays) up to kStreamAbove, above it a pack served from the files.
void prepare(const SelectionPlan& chosen, fast::PendingPack& pending,
             const std::atomic<bool>& stop) {
  // Lets tests see what happens while the files are still being read.
  if (const char* pause = std::getenv("QUILLMERE_TEST_READ_PAUSE_MS"))
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(pause)));
  ProgressBar bar("Reading");
  std::shared_ptr<PackSource> source;
  Digest digest{};
  if (chosen.plan.total <= stream_above()) {
    auto p = pack_send_plan(chosen);
    if (!p) return pending.failed(p.error());
    digest = blake3_hash(p->pack.bytes);
    source = std::make_shared<MemoryPackSource>(std::move(p->pack.bytes));
  } else {
    auto disk = stream_planned(
        chosen.plan,
        [&](const ReadProgress& r) {
          pending.reading(r.bytes_done, r.bytes_total);
          bar.relabel(fmt::format("Reading {} / {} files", r.files_done, r.files_total));
          bar.update(r.bytes_done, r.bytes_total);
        },
        &stop);
    if (!disk) return pending.failed(disk.error());
    digest = disk->digest();
    source = std::make_shared<DiskPack>(std::move(*disk));
  }
  bar.finish();
  std::printf("Fingerprint: %s\n", short_fingerprint(to_hex(digest)).c_str());
  std::fflush(stdout);
  pending.ready(std::move(source), digest);
}

}  // namespace

int cmd_send(const Args& args) {
  if (wants_browser(args)) return cmd_send_browser(args);
  std::optional<std::string_view> bind, text;
  std::vector<std::filesystem::path> paths;
  std::vector<std::string> excludes;
  bool remember = false;
  ArgScanner scan(args);
  while (scan.next()) {
    if (scan.is_option()) {
      if (scan.is("--exclude")) {
        auto value = scan.value();
        if (!value) return usage(kSendUsage);
        excludes.emplace_back(*value);
      } else if (scan.is("--remember") && !remember) {
        remember = true;
      } else if (scan.is("--bind") && !bind) {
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
  if (text.has_value() == !paths.empty() || (text && !excludes.empty())) return usage(kSendUsage);

  // Text is packed at once; files are only planned here (every name and size judged, and that
  // each can be read) and read once the PIN is on screen: what would fail is said before a
  // receiver is asked to type anything.
  Bytes pack;
  std::optional<SelectionPlan> chosen;
  if (text) {
    auto kind = paste_kind(*text);
    if (!kind) return report("Nothing to send.");
    if (!is_valid_utf8(*text)) return report(Error(err::NotUtf8{}));
    auto p = pack_clipboard(*kind, *text);
    if (!p) return report(p.error());
    pack = std::move(p->bytes);
  } else {
    auto p = plan_send_paths(paths, false, excludes);
    if (!p) return report(p.error());
    report_left_out(p->left_out);
    chosen = std::move(*p);
  }

  // Trusted computers may fetch without the PIN; with --remember, this one may pair.
  auto trust = load_trust(remember);
  if (!trust) return report(trust.error());
  report_trust_events(*trust, true);
  const fast::TrustContext* trusted = trust->context ? &*trust->context : nullptr;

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
  const fast::Ticket ticket{trust->name, *bound, *pin};
  std::printf("Listening on %s\nPIN: %s\nTicket: %s\n", bound->to_string().c_str(), pin->c_str(),
              ticket.text().c_str());
  if (auto code = ticket.qr_matrix()) print_code(*code, stdout);
  if (!chosen) std::printf("Fingerprint: %s\n", short_fingerprint(pack_fingerprint(pack)).c_str());
  std::printf("Waiting for a receiver (Ctrl-C cancels)...\n");
  std::fflush(stdout);

  ProgressBar bar("Sending");
  std::uint64_t sent_bytes = pack.size();
  TestHooks hooks;
  auto on_progress = [&](std::uint64_t done, std::uint64_t total) {
    sent_bytes = total;
    bar.update(done, total);
    hooks.bytes(done);
  };
  Result<Digest> served = fail(err::Cancelled{});
  if (chosen) {
    fast::PendingPack pending;
    {
      std::jthread preparing([&] { prepare(*chosen, pending, *cancel); });
      served = fast::serve_pending(std::move(*listener), *pin, pending, cancel, on_progress, {},
                                   trusted);
      if (!served) cancel->store(true);  // a reading still under way stops
    }
  } else {
    served = fast::serve_pack(std::move(*listener), *pin, pack, cancel, on_progress, trusted);
  }
  bar.finish();
  print_after(*trust);
  ::signal(SIGINT, SIG_DFL);
  g_cancel = nullptr;
  if (!served) {
    if (served.error().is<err::Cancelled>()) return report("Cancelled.");
    return report(served.error());
  }
  const std::string to = trust->last_peer.empty()
                             ? ""
                             : " to the trusted computer \"" + printable(trust->last_peer) + "\"";
  std::printf("Sent %llu bytes%s; the receiver confirmed they are safely stored.\n",
              static_cast<unsigned long long>(sent_bytes), to.c_str());
  return 0;
}

}  // namespace quillmere::cli
