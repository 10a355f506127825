// parse_ticket on any text: never crashes, and an accepted ticket written again with
// Ticket::text reads back as the same ticket.

#include "fuzz_support.hpp"
#include "quillmere/fast/ticket.hpp"

using namespace quillmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto t = fast::parse_ticket(as_chars(ByteView(data, size)));
  if (!t) {
    (void)t.error().display();
    return 0;
  }
  auto again = fast::parse_ticket(t->text());
  fuzz::check(again.has_value() && *again == *t, "ticket round trip");
  return 0;
}
