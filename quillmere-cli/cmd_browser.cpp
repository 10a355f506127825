// send --browser and receive --browser: a phone or any browser on the same Wi-Fi as the peer.
// The computer serves a page on its local address; the link (printed and drawn as a code) names
// the offer and carries the key in its fragment.

#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "commands.hpp"
#include "quillmere/browser/link.hpp"
#include "quillmere/browser/server.hpp"
#include "quillmere/device_name.hpp"
#include "quillmere/fast/ticket.hpp"
#include "quillmere/fingerprint.hpp"
#include "quillmere/selection.hpp"
#include "quillmere/text.hpp"

namespace quillmere::cli {

namespace fs = std::filesystem;
using namespace quillmere::browser;

namespace {

// Set by the SIGINT handler and polled by serve's loop every 100 ms, which then does the stopping
// and reporting.
std::atomic<bool> g_interrupted{false};

// The first Ctrl-C only raises the flag; restoring the default disposition here is what lets a
// second one end the program.
extern "C" void on_browser_interrupt(int) {
  g_interrupted = true;
  ::signal(SIGINT, SIG_DFL);  // a second Ctrl-C ends the program at once
}

// A number from the environment (the tests lower the limits with these), else `fallback`.
std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  // Unset, empty or not wholly decimal values give `fallback`: "90s" stops at 's', so *end is not
  // '\0'.
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(v, &end, 10);
  return end && *end == '\0' ? n : fallback;
}

// Options both commands scan alike; each command then refuses the ones it does not take.
struct Common {
  std::optional<std::string_view> bind, text, dir;
  std::vector<fs::path> paths;
  std::vector<std::string> excludes;
};

// --browser, --bind ADDRESS, --text TEXT, -d DIR, --exclude PATTERN (any number) and paths; false
// for anything else.
bool scan_args(const Args& args, Common& c) {
  ArgScanner scan(args);
  while (scan.next()) {
    if (!scan.is_option()) {
      c.paths.emplace_back(std::string(scan.current()));
      continue;
    }
    if (scan.is("--browser")) continue;
    if (scan.is("--exclude")) {
      auto pattern = scan.value();
      if (!pattern) return false;
      c.excludes.emplace_back(*pattern);
      continue;
    }
    // --bind, --text and -d each take one value and may be given once: a repeat finds the slot
    // already filled and fails.
    std::optional<std::string_view>* slot = scan.is("--bind")   ? &c.bind
                                            : scan.is("--text") ? &c.text
                                            : scan.is("-d")     ? &c.dir
                                                                : nullptr;
    if (!slot || slot->has_value()) return false;
    *slot = scan.value();
    // An option given as the last argument has no value and fails the scan.
    if (!*slot) return false;
  }
  return true;
}

Result<fast::TcpListener> listen_on(std::optional<std::string_view> bind) {
  // A failed placeholder that both branches overwrite with the parsed or picked address.
  Result<fast::SocketAddr> where = fail(err::Io{""});
  if (bind) {
    auto parsed = fast::SocketAddr::parse_port_optional(*bind);
    if (!parsed) return fail(err::Fast{"not an address: " + std::string(*bind)});
    where = *parsed;
  } else {
    where = fast::pick_bind_addr(0);
  }
  if (!where) return fail(where.error());
  // The check applies to an address picked by pick_bind_addr as well as one given with --bind.
  if (auto ok = fast::check_bind_addr(*where); !ok) return fail(ok.error());
  return fast::bind_tcp_listener(*where);
}

ServerOptions base_options() {
  ServerOptions o;
  // 15 * 60 = 900 seconds of idleness by default.
  o.idle = std::chrono::seconds(env_number("QUILLMERE_BROWSER_IDLE_SECONDS", 15 * 60));
  o.blob_limit = env_number("QUILLMERE_BROWSER_BLOB_LIMIT", kDefaultBlobLimit);
  o.device_name = generate_device_name();
  return o;
}

// Starts the server, prints the link and its code, then shows the progress until the offer
// ends. Returns the exit status.
int serve(fast::TcpListener listener, ServerOptions options, const std::string& fingerprint,
          bool receiving, const std::function<void(const ServerStatus&)>& on_received) {
  // Read before the listener is moved into the server: the link needs the actual address and port.
  auto where = listener.local_addr();
  if (!where) return report(where.error());
  // Fresh secrets for every offer; they go both to the server and into the link's fragment.
  auto secrets = LinkSecrets::generate();
  if (!secrets) return report(secrets.error());
  options.secrets = *secrets;
  // Cleared before the handler is installed, so an interruption of an earlier offer cannot end
  // this one.
  g_interrupted = false;
  struct sigaction sa {};
  sa.sa_handler = on_browser_interrupt;
  ::sigaction(SIGINT, &sa, nullptr);
  auto server = BrowserServer::start(std::move(listener), std::move(options));
  if (!server) return report(server.error());
  const std::string url = link_url(*where, *secrets);
  std::printf("%s\n  %s\n",
              receiving ? "Open this link on the other device to send from it:"
                        : "Open this link on the other device to receive there:",
              url.c_str());
  if (auto code = link_qr_matrix(url)) print_code(*code, stdout);
  if (!fingerprint.empty())
    std::printf("Fingerprint: %s\n", short_fingerprint(fingerprint).c_str());
  std::printf("Waiting for the other device (Ctrl-C cancels)...\n");
  std::fflush(stdout);

  ProgressBar bar(receiving ? "Receiving" : "Sending");
  std::string client;
  // UINT64_MAX stands for "nothing drawn yet"; resetting it on a new client makes the relabelled
  // bar draw even when `done` has not moved.
  std::uint64_t shown = UINT64_MAX;
  for (;;) {
    const ServerStatus st = (*server)->status();
    if (st.client != client) {
      client = st.client;
      bar.relabel((receiving ? "Receiving from " : "Sending to ") + printable(client));
      shown = UINT64_MAX;
    }
    // Drawn when something moved (the bar itself redraws at most every 100 ms).
    if (st.total > 0 && st.done != shown) {
      bar.update(st.done, st.total);
      shown = st.done;
    }
    // Interruption wins over the ending: the server is stopped and SIGINT restored first, then
    // "Cancelled." is reported even if the transfer finished in the same poll.
    if (st.ending != Ending::Running || g_interrupted) {
      bar.finish();
      (*server)->stop();
      ::signal(SIGINT, SIG_DFL);
      if (g_interrupted) return report("Cancelled.");
      switch (st.ending) {
        case Ending::Received:
          on_received(st);
          return 0;
        case Ending::Expired:
          return report("the link expired: it was not used for a while");
        case Ending::TooManyWrongTokens:
          return report("too many requests with a wrong link; start again");
        // Only completes the switch: reaching here with Running needs g_interrupted, which has
        // already returned.
        case Ending::Running:
          break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

int cmd_send_browser(const Args& args) {
  Common c;
  // The equality catches both cases at once: text and paths together (true == false), and neither
  // (false == true). Excludes only make sense with paths, and -d belongs to receiving.
  if (!scan_args(args, c) || c.dir || c.text.has_value() == !c.paths.empty() ||
      (c.text && !c.excludes.empty()))
    return usage(kSendUsage);
  auto listener = listen_on(c.bind);
  if (!listener) return report(listener.error());
  ServerOptions options = base_options();
  // A failed placeholder; the text branch or the paths branch replaces it.
  Result<DownloadOffer> offer = fail(err::NothingSelected{});
  if (c.text) {
    auto kind = paste_kind(*c.text);
    if (!kind) return report("Nothing to send.");
    // Text must be valid UTF-8 before it is offered.
    if (!is_valid_utf8(*c.text)) return report(Error(err::NotUtf8{}));
    offer = text_offer(*kind, *c.text);
  } else {
    auto plan = plan_send_paths(c.paths, false, c.excludes);
    if (!plan) return report(plan.error());
    report_left_out(plan->left_out);
    ProgressBar reading("Reading");
    offer = download_offer(
        *plan, [&](std::uint64_t d, std::uint64_t t) { reading.update(d, t); }, nullptr);
    reading.finish();
  }
  if (!offer) return report(offer.error());
  // Copied out before the offer is moved into the options.
  const std::string fingerprint = offer->fingerprint;
  options.offer = std::move(*offer);
  return serve(std::move(*listener), std::move(options), fingerprint, false,
               [](const ServerStatus&) { std::printf("Received on the other device.\n"); });
}

int cmd_receive_browser(const Args& args) {
  Common c;
  // Receiving takes only --browser, --bind and -d.
  if (!scan_args(args, c) || c.text || !c.paths.empty() || !c.excludes.empty())
    return usage(kReceiveUsage);
  const fs::path dest(c.dir ? std::string(*c.dir) : std::string("."));
  auto listener = listen_on(c.bind);
  if (!listener) return report(listener.error());
  ServerOptions options = base_options();
  options.offer = UploadOffer{dest, {}};
  // Renamed entries go to standard error and saved names to standard output; every name passes
  // through printable, and the count picks "item" or "items" (1 item, 3 items).
  return serve(std::move(*listener), std::move(options), {}, true, [&](const ServerStatus& st) {
    for (const std::string& r : st.renamed)
      std::fprintf(stderr, "%s\n", printable(r + " (the name was taken)").c_str());
    for (const std::string& name : st.saved) std::printf("Saved %s\n", printable(name).c_str());
    const std::size_t n = st.saved.size();
    std::printf("Received %zu %s into %s\n", n, n == 1 ? "item" : "items",
                printable(lossy_utf8(dest.native())).c_str());
  });
}

}  // namespace quillmere::cli
