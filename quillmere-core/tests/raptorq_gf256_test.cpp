/*
 * Checks the GF(256) arithmetic behind the RaptorQ codec. The scalar field operations are tested
 * against the defining polynomial. Each vector kernel set the CPU supports is compared with the
 * portable kernels. The portable kernels are then checked against scalar multiplication.
 */
#include <gtest/gtest.h>

#include <random>

#include "../src/raptorq/gf256.hpp"

using namespace quillmere::raptorq;

TEST(RaptorqGf256, FieldOfTheRfcPolynomial) {
  EXPECT_EQ(gf::alpha_pow(8), 0x1D);  // x^8 = x^4 + x^3 + x^2 + 1
  // The nonzero elements form a group of order 255, so alpha to the 255th power is 1.
  EXPECT_EQ(gf::alpha_pow(255), 1);
  // The loop starts at 1 because zero has no inverse.
  for (int a = 1; a < 256; ++a) {
    const auto x = static_cast<std::uint8_t>(a);
    ASSERT_EQ(gf::mul(x, gf::inv(x)), 1) << a;
    ASSERT_EQ(gf::div(gf::mul(x, 0x53), 0x53), x);
    // 0x02 ^ 0x05 = 0x07 checks that multiplication distributes over XOR addition.
    ASSERT_EQ(gf::mul(x, 0x02 ^ 0x05), gf::mul(x, 0x02) ^ gf::mul(x, 0x05));
  }
}

// Every vector kernel the CPU offers must agree with the portable one byte for byte, for every
// constant, odd lengths and unaligned buffers.
TEST(RaptorqGf256, VectorKernelsAgreeWithPortable) {
  const gf::Kernels& ref = gf::kernels(gf::Isa::portable);
  std::mt19937 rng(3);
  std::vector<std::uint8_t> src(3200), base(3200);
  for (auto& b : src) b = static_cast<std::uint8_t>(rng());
  for (auto& b : base) b = static_cast<std::uint8_t>(rng());
  int tested = 0;
  for (gf::Isa isa : {gf::Isa::ssse3, gf::Isa::avx2, gf::Isa::avx512_gfni, gf::Isa::neon}) {
    // ISAs this CPU lacks are skipped, so on a CPU without any of them tested stays 0.
    if (!gf::isa_supported(isa)) continue;
    ++tested;
    const gf::Kernels& k = gf::kernels(isa);
    SCOPED_TRACE(gf::isa_name(isa));
    // The lengths sit around 16-, 32- and 64-byte widths to exercise the tails. 2936 plus offset 7
    // still fits the 3200-byte buffers.
    for (std::size_t n : {0, 1, 15, 16, 31, 33, 63, 64, 65, 127, 200, 1152, 2936}) {
      for (std::size_t off : {0, 1, 7}) {
        // Lengths above 200 try every 17th constant, 0 through 255, which is 16 values.
        for (int c = 0; c < 256; c += (n > 200 ? 17 : 1)) {
          const auto cc = static_cast<std::uint8_t>(c);
          auto want = base, got = base;
          ref.mul_add(want.data() + off, src.data() + off, cc, n);
          k.mul_add(got.data() + off, src.data() + off, cc, n);
          ASSERT_EQ(got, want) << "mul_add n=" << n << " c=" << c;
          // scale runs on the mul_add result, so a bad mul_add and a bad scale fail separately.
          ref.scale(want.data() + off, cc, n);
          k.scale(got.data() + off, cc, n);
          ASSERT_EQ(got, want) << "scale n=" << n << " c=" << c;
        }
        auto want = base, got = base;
        ref.add(want.data() + off, src.data() + off, n);
        k.add(got.data() + off, src.data() + off, n);
        ASSERT_EQ(got, want) << "add n=" << n;
        // Sums of one to five rows taken from unrelated places, over bytes [off, off + n).
        for (std::size_t count = 1; count <= 5; ++count) {
          const std::uint8_t* rows[5] = {src.data(), base.data() + 3, src.data() + 100,
                                         base.data() + 17, src.data() + 5};
          // Both outputs start as 0xEE, so any write outside [off, off + n) differs between
          // kernels.
          std::vector<std::uint8_t> w(n + 8, 0xEE), g(n + 8, 0xEE);
          ref.add_many(w.data(), rows, count, off, n);
          k.add_many(g.data(), rows, count, off, n);
          ASSERT_EQ(g, w) << "add_many n=" << n << " count=" << count;
        }
      }
    }
  }
  // The portable kernels themselves against the field's multiplication.
  std::vector<std::uint8_t> d(base.begin(), base.begin() + 256);
  ref.mul_add(d.data(), src.data(), 0x8E, 256);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(d[i], base[i] ^ gf::mul(0x8E, src[i]));
  const std::uint8_t* two[2] = {src.data(), base.data()};
  // d still holds the mul_add result, yet must equal src ^ base: add_many stores the rows' sum in
  // place of d's bytes.
  ref.add_many(d.data(), two, 2, 0, 256);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(d[i], src[i] ^ base[i]);
  RecordProperty("vector_kernel_sets_tested", tested);
  // best() picks portable exactly when no vector set was tested.
  EXPECT_EQ(gf::best().isa == gf::Isa::portable, tested == 0);
}
