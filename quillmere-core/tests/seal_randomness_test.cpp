// The random source is replaced for this program alone: getrandom defined here takes the place
// of the C library's for every caller linked into it, so a kernel refusal can be staged.

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "quillmere/seal.hpp"

namespace {
// Calls still served before the source starts failing; negative: never fails.
std::atomic<int> calls_before_failure{-1};
std::atomic<int> calls_seen{0};
}  // namespace

extern "C" ssize_t getrandom(void* buf, size_t len, unsigned int flags) {
  calls_seen.fetch_add(1);
  int left = calls_before_failure.load();
  if (left == 0) {
    errno = EIO;
    return -1;
  }
  if (left > 0) calls_before_failure.store(left - 1);
  return syscall(SYS_getrandom, buf, len, flags);
}

using namespace quillmere;

TEST(SealRandomness, FailingSourceIsNoRandomness) {
  ASSERT_GE(sodium_init(), 0);  // before staging, so only the seal's own requests count
  const Bytes input = to_bytes("pack bytes");
  // 0: the salt request fails; 1: the salt is served and the nonce request fails.
  for (int served : {0, 1}) {
    calls_seen = 0;
    calls_before_failure = served;
    auto r = seal(input, "correct horse");
    calls_before_failure = -1;
    ASSERT_FALSE(r) << served;
    EXPECT_TRUE(r.error().is<err::Seal>());
    EXPECT_EQ(r.error().display(), "no randomness");
    EXPECT_EQ(calls_seen.load(), served + 1);  // the staged source was really the one asked
  }
  // Served again, sealing works.
  auto r = seal(input, "correct horse");
  ASSERT_TRUE(r);
  EXPECT_EQ(unseal(*r, "correct horse"), input);
}
