// trust: list the computers this one trusts, or forget one, which then needs the PIN again.

#include <cstdio>

#include "commands.hpp"
#include "quillmere/config_folder.hpp"
#include "quillmere/fast/trust.hpp"

namespace quillmere::cli {

namespace {

// The name goes through printable before it is quoted, so the quotes surround the printable form.
std::string quoted(const std::string& name) {
  return "\"" + printable(name) + "\"";
}

// The own key is shown first, even when no peers are trusted.
int list(const fast::KeyStore& store) {
  std::printf("This computer: %s, key %s\n", quoted(store.name()).c_str(),
              fast::spaced_fingerprint(store.identity().public_key).c_str());
  if (store.peers().empty()) {
    std::printf(
        "No trusted computers yet: pair during a PIN transfer with send --remember and receive "
        "--remember.\n");
    return 0;
  }
  std::printf("Trusted computers:\n");
  for (const fast::TrustedPeer& p : store.peers())
    std::printf("  %s  key %s  paired %s\n", quoted(p.name).c_str(),
                fast::spaced_fingerprint(p.key).c_str(), p.since.c_str());
  return 0;
}

}  // namespace

int cmd_trust(const Args& args) {
  // Only "list" alone or "forget" with exactly one name is accepted; anything else prints usage.
  const bool listing = args.size() == 1 && args[0] == "list";
  const bool forgetting = args.size() == 2 && args[0] == "forget";
  if (!listing && !forgetting) return usage(kTrustUsage);
  auto store = fast::KeyStore::load(config_dir());
  if (!store) return report(store.error());
  // An empty store means nothing was ever paired: listing says so, and forgetting reports the name
  // as unknown.
  if (!*store) {
    if (listing) {
      std::printf("No trusted computers yet: this computer has never been paired.\n");
      return 0;
    }
    return report("no trusted computer is named " + quoted(std::string(args[1])));
  }
  if (listing) return list(**store);
  // An error is reported as such; false means no trusted computer has that name.
  auto forgot = (*store)->forget(args[1]);
  if (!forgot) return report(forgot.error());
  if (!*forgot) return report("no trusted computer is named " + quoted(std::string(args[1])));
  std::printf("Forgot %s: it needs the PIN again.\n", quoted(std::string(args[1])).c_str());
  return 0;
}

}  // namespace quillmere::cli
