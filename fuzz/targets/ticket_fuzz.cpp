// parse_ticket on any text: never crashes, and an accepted ticket written again with
// ticket_payload reads back as the same ticket.

#include "fuzz_support.hpp"
#include "quillmere/fast/ticket.hpp"

using namespace quillmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto t = fast::parse_ticket(as_chars(ByteView(data, size)));
  if (!t) {
    (void)t.error().display();
    return 0;
  }
  auto again = fast::parse_ticket(fast::ticket_payload(t->name, t->ip, t->port, t->pin));
  fuzz::check(again.has_value() && again->name == t->name && again->ip == t->ip &&
                  again->port == t->port && again->pin == t->pin,
              "ticket round trip");
  return 0;
}
