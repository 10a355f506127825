#pragma once
// Trusted computers on the command line: the key store of the shared configuration folder, the
// name this computer gives, and what the user is told about pairings, trusted connections and
// refusals.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/error.hpp"
#include "quillmere/fast/trust.hpp"

namespace quillmere::cli {

struct TrustSetup {
  std::string name;  // what this computer calls itself (tickets, handshakes, pairing)
  // None when there is no key store and nothing asks for one: the PIN alone, as before.
  std::optional<fast::TrustContext> context;
  std::string last_peer;  // the trusted computer of the last trusted connection
  // What pairing said, shown once the transfer's progress line is finished.
  std::vector<std::string> after;
};

// The name: the desktop application's device name from settings.json, else the one kept in the
// key store, else a new generated one. The key store is made when `remember` asks for it; a
// store that is refused (another user can read it, damaged) is an error.
Result<TrustSetup> load_trust(bool remember);

// Prints what the trust machinery tells, as the sending or the receiving side, and notes the
// trusted peer of each connection in `setup.last_peer`.
void report_trust_events(TrustSetup& setup, bool sending);

// Prints what waited for the end of the transfer.
void print_after(TrustSetup& setup);

// The error of a refused trusted connection (`where`: from which address, when known), with how
// to get out of it on the command line.
int report_trust_error(const Error& e, std::string_view where = {});

}  // namespace quillmere::cli
