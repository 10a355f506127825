/*
 * Loads the command line's trust state: the key store in the configuration folder, created only
 * when `remember` asks for it, and the name this computer gives. It also turns trust events into
 * messages. Call report_trust_events after load_trust; its callback holds `setup` by reference, so
 * `setup` must outlive every connection that uses the context. Paired and NotPaired messages wait
 * in `setup.after` until print_after prints and clears them.
 */
#include "trust_setup.hpp"

#include <cstdio>

#include "cli.hpp"
#include "quillmere/config_folder.hpp"
#include "quillmere/device_name.hpp"

namespace quillmere::cli {

Result<TrustSetup> load_trust(bool remember) {
  const auto dir = config_dir();
  TrustSetup setup;
  std::optional<std::string> configured = configured_device_name(dir);
  // An error means a store exists but is refused; an empty optional means there is no store yet.
  auto found = fast::KeyStore::load(dir);
  if (!found) return fail(found.error());
  if (!*found && remember) {
    // A new store takes the settings.json name, else a freshly generated one.
    auto made = fast::KeyStore::load_or_create(dir, configured.value_or(generate_device_name()));
    if (!made) return fail(made.error());
    found = std::optional<fast::KeyStore>(std::move(*made));
  }
  // No store and no `remember`: `context` stays empty, so only the PIN is used.
  if (!*found) {
    setup.name = configured.value_or(generate_device_name());
    return setup;
  }
  // The settings.json name wins over the name kept in the store.
  setup.name = fast::wire_name(configured.value_or((*found)->name()));
  setup.context = fast::TrustContext::from(**found, setup.name);
  setup.context->remember = remember;
  return setup;
}

namespace {

std::string quoted(const std::string& name) {
  return "\"" + printable(name) + "\"";
}

}  // namespace

void print_after(TrustSetup& setup) {
  for (const std::string& line : setup.after) std::fprintf(stderr, "%s\n", line.c_str());
  setup.after.clear();
}

int report_trust_error(const Error& e, std::string_view where) {
  const int code =
      report(where.empty() ? e.display() : e.display() + " (" + std::string(where) + ")");
  // Only a changed key gets the extra hint, which suggests forgetting the name and pairing again.
  if (const auto* changed = e.get_if<err::KeyChanged>())
    std::fprintf(stderr,
                 "quillmere-cli: to trust a new key for %s: quillmere-cli trust forget %s, then "
                 "pair again with the PIN and --remember on both sides\n",
                 quoted(changed->name).c_str(), quoted(changed->name).c_str());
  return code;
}

void report_trust_events(TrustSetup& setup, bool sending) {
  if (!setup.context) return;
  setup.context->on_event = [&setup, sending](const fast::TrustEvent& e) {
    using Kind = fast::TrustEvent::Kind;
    switch (e.kind) {
      case Kind::Connected:
        setup.last_peer = e.peer.name;
        // The sending side prints to stdout and the receiving side to stderr.
        std::fprintf(sending ? stdout : stderr, "%s the trusted computer %s (no PIN needed)\n",
                     sending ? "Sending to" : "Receiving from", quoted(e.peer.name).c_str());
        std::fflush(stdout);
        break;
      case Kind::Refused:
        if (e.error) report_trust_error(*e.error, e.text);
        break;
      case Kind::Paired:
        setup.after.push_back("Remembered " + quoted(e.peer.name) +
                              " as a trusted computer: sends between the two need no PIN from "
                              "now on (quillmere-cli trust list)");
        break;
      case Kind::NotPaired:
        setup.after.push_back("Not remembered: " + printable(e.text));
        break;
    }
  };
}

}  // namespace quillmere::cli
