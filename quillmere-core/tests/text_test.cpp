/*
 * Tests lossy UTF-8 repair, the display text of errors, and the bounded channel, by checking exact
 * strings and return values.
 */
#include <gtest/gtest.h>

#include <thread>

#include "quillmere/channel.hpp"
#include "quillmere/error.hpp"
#include "quillmere/text.hpp"

using namespace quillmere;

TEST(Utf8, LossyReplacesEachMaximalInvalidRun) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},             // truncated 3-byte sequence: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate half
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
    // A string counts as valid exactly when repair leaves it unchanged, so each case checks the
    // validator as well.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
  // This counts scalar values, not bytes: two two-byte letters plus x make 5 bytes but 3 scalars.
  EXPECT_EQ(count_scalars("\xC3\xA9\xC3\xA9x"), 3u);
}

TEST(ErrorText, DisplayForms) {
  EXPECT_EQ(Error(err::HostilePath{"../x"}).display(), "hostile path: ../x");
  EXPECT_EQ(Error(err::PayloadTooLarge{5, 4}).display(), "payload exceeds cap (5 > 4 bytes)");
  EXPECT_EQ(Error(err::Seal{"unsafe key settings"}).display(), "unsafe key settings");
  // The literal is split so that the hex escape does not swallow the following 'b'.
  EXPECT_EQ(Error(err::HostileFountain{}).display(),
            "hostile fountain parameters (totalLen vs k\xC3\x97" "blockLen)");
  EXPECT_TRUE(Error(err::WrongPin{}).is<err::WrongPin>());
}

TEST(ChannelTest, BoundedRefusesWhenFullAndCloseWakesReceivers) {
  Channel<int> ch(2);
  EXPECT_TRUE(ch.try_send(1));
  EXPECT_TRUE(ch.try_send(2));
  // Capacity 2 is already used, so the third send is refused instead of blocking.
  EXPECT_FALSE(ch.try_send(3));
  EXPECT_EQ(*ch.try_recv(), 1);
  Channel<int> empty;
  // recv blocks on the empty channel until close wakes it with no value. After the close, try_send
  // is refused as well.
  std::thread t([&] { EXPECT_FALSE(empty.recv().has_value()); });
  empty.close();
  t.join();
  EXPECT_FALSE(empty.try_send(4));
}
