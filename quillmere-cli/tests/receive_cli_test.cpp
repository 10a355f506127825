// Big receives and big packs as a user meets them: a receive killed part way and started again
// fetches only what it lacked; a pack of 2 GiB of zeros (about 66 KB) is inspected and unpacked
// in bounded memory; claims the stream does not back are refused without the memory they claim.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <random>
#include <string>

#include "cli_runner.hpp"
#include "fast_support.hpp"
#include "quillmere/bytes.hpp"
#include "quillmere/fast/transfer.hpp"
#include "quillmere/hash.hpp"
#include "quillmere/pack.hpp"
#include "quillmere/seal.hpp"

namespace fs = std::filesystem;
using namespace quillmere::clitest;
using quillmere::fast::testing::CuttingProxy;

namespace {

using ReceiveCli = CliTest;
using InspectCli = CliTest;

std::string random_text(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Hidden partial files and staging folders in `dir`, by name.
std::vector<fs::path> leftovers(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(".quillmere-")) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// The bytes below a folder.
std::uint64_t bytes_below(const fs::path& dir) {
  std::uint64_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) n += e.file_size();
  return n;
}

// Peak resident memory of the largest child this process has waited for, in bytes.
std::uint64_t children_peak_rss() {
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  return static_cast<std::uint64_t>(ru.ru_maxrss) * 1024;
}

// A zstd pack of one file of `zeros` zero bytes, written in steps; its manifest may declare
// another length or digest than the payload really has.
void write_zeros_pack(const fs::path& path, std::uint64_t zeros, std::uint64_t declared,
                      bool right_digest) {
  std::string stored;
  quillmere::Blake3 hasher;
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  const std::string block(1 << 20, '\0');
  std::string out(ZSTD_CStreamOutSize(), '\0');
  for (std::uint64_t done = 0;;) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), zeros - done));
    hasher.update(quillmere::as_bytes(std::string_view(block).substr(0, n)));
    done += n;
    const bool last = done == zeros;
    ZSTD_inBuffer in{block.data(), n, 0};
    for (;;) {
      ZSTD_outBuffer o{out.data(), out.size(), 0};
      const std::size_t left =
          ZSTD_compressStream2(cctx, &o, &in, last ? ZSTD_e_end : ZSTD_e_continue);
      ASSERT_FALSE(ZSTD_isError(left));
      stored.append(out.data(), o.pos);
      if (last ? left == 0 : in.pos == in.size) break;
    }
    if (last) break;
  }
  ZSTD_freeCCtx(cctx);
  quillmere::Digest digest = hasher.finalize();
  if (!right_digest) digest[0] ^= 1;
  quillmere::Manifest m{quillmere::PayloadKind::File,
                        std::string("zeros.bin"),
                        declared,
                        stored.size(),
                        quillmere::Codec::Zstd,
                        quillmere::to_hex(digest),
                        {{"zeros.bin", declared, 0}},
                        {}};
  auto json = quillmere::manifest_to_json(m);
  ASSERT_TRUE(json);
  std::string head = "QMPK";
  head += '\x01';
  head += '\x01';
  head += std::string(2, '\0');
  for (int i = 0; i < 4; ++i) head += static_cast<char>((json->size() >> (8 * i)) & 0xff);
  spit(path, head + *json + stored);
}

}  // namespace

TEST_F(ReceiveCli, AKilledReceiveFetchesOnlyWhatItLackedAndOtherOffersLeaveItAlone) {
  const std::string big = random_text(12 << 20, 1);
  spit(dir_ / "first" / "big.bin", big);
  spit(dir_ / "second" / "other.bin", random_text(3 << 20, 2));
  const fs::path inbox = dir_ / "inbox";
  fs::create_directories(inbox);

  Process sender =
      start_cli({"send", "--bind", "127.0.0.1", (dir_ / "first").string()}, dir_, "send");
  const std::string ticket = ticket_of(sender);
  ASSERT_FALSE(ticket.empty()) << slurp(sender.err);

  // Killed (SIGKILL, as a crash would) once 5 MiB are on disk.
  RunOptions killed;
  killed.env["QUILLMERE_TEST_KILL_AFTER"] = std::to_string(5 << 20);
  Process first =
      start_cli({"receive", "--ticket", ticket, "-d", inbox.string()}, dir_, "recv1", killed);
  EXPECT_EQ(first.wait(), -1);
  // The entries arrive in the staging folder, never under their own names.
  auto left = leftovers(inbox);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(std::distance(fs::directory_iterator(inbox), fs::directory_iterator()), 1);
  const std::uint64_t held = fs::file_size(left[0] / "files" / "big.bin");
  ASSERT_GE(held, (5u << 20) - 4096);  // the header and manifest came first
  ASSERT_LT(held, big.size());

  // Another offer meanwhile: its own staging folder, the first one left as it was.
  Process other =
      start_cli({"send", "--bind", "127.0.0.1", (dir_ / "second").string()}, dir_, "send2");
  const std::string other_ticket = ticket_of(other);
  Process second =
      start_cli({"receive", "--ticket", other_ticket, "-d", inbox.string()}, dir_, "recv2");
  ASSERT_EQ(second.wait(), 0) << slurp(second.err);
  ASSERT_EQ(other.wait(), 0) << slurp(other.err);
  EXPECT_EQ(slurp(inbox / "other.bin"), slurp(dir_ / "second" / "other.bin"));
  EXPECT_EQ(leftovers(inbox), left);
  EXPECT_EQ(bytes_below(left[0] / "files"), held);

  // Started again (through a proxy that counts): only the rest comes over the network.
  CuttingProxy proxy(*quillmere::fast::SocketAddr::parse(peer_of(ticket)), {});
  Process third = start_cli({"receive", "--peer", proxy.addr().to_string(), "--pin", pin_of(ticket),
                             "-d", inbox.string()},
                            dir_, "recv3");
  ASSERT_EQ(third.wait(), 0) << slurp(third.err);
  ASSERT_EQ(sender.wait(), 0) << slurp(sender.err);
  EXPECT_NE(slurp(third.err).find("Resuming: "), std::string::npos) << slurp(third.err);
  EXPECT_EQ(slurp(inbox / "big.bin"), big);
  EXPECT_LT(proxy.downloaded(), big.size() - held + 64 * 1024);
  EXPECT_GT(proxy.downloaded(), big.size() - held);
  EXPECT_TRUE(leftovers(inbox).empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(inbox), fs::directory_iterator()), 2);
}

TEST_F(InspectCli, TwoGiBOfZerosStayWithinBoundedMemoryAndFalseClaimsAreRefused) {
  // Under the sanitizers 2 GiB through zstd and BLAKE3 takes over half an hour, and resident
  // memory counts their shadow too: the normal build measures this.
  if (std::getenv("QM_SANITIZED")) GTEST_SKIP() << "too slow under the sanitizers";
  constexpr std::uint64_t kZeros = std::uint64_t{2} << 30;
  constexpr std::uint64_t kBound = std::uint64_t{256} << 20;
  const fs::path zeros = dir_ / "zeros.qmpk", lying = dir_ / "lying.qmpk",
                 claim = dir_ / "claim.qmpk";
  write_zeros_pack(zeros, kZeros, kZeros, true);
  ASSERT_LT(fs::file_size(zeros), 200'000u);

  Outcome shown = run({"inspect", zeros.string()});
  EXPECT_EQ(shown.code, 0) << shown.err;
  EXPECT_NE(shown.out.find("\"uncompressed_len\": 2147483648"), std::string::npos) << shown.out;
  Outcome unpacked = run({"unpack", zeros.string(), "-d", (dir_ / "out").string()});
  EXPECT_EQ(unpacked.code, 0) << unpacked.err;
  EXPECT_EQ(fs::file_size(dir_ / "out" / "zeros.bin"), kZeros);
  fs::remove_all(dir_ / "out");
  EXPECT_LT(children_peak_rss(), kBound);

  // The same stream with a wrong digest, and one claiming 50 GiB: refused, nothing written, and
  // memory stays where it was.
  write_zeros_pack(lying, kZeros, kZeros, false);
  write_zeros_pack(claim, kZeros, 53'687'091'200, false);
  struct Case {
    fs::path pack;
    std::string inspect_error;
  } cases[] = {
      {lying, "quillmere-cli: hash mismatch\n"},
      {claim, "quillmere-cli: invalid pack: decompress size mismatch\n"},
  };
  for (const Case& c : cases) {
    Outcome inspected = run({"inspect", c.pack.string()});
    EXPECT_EQ(inspected.code, 1) << c.pack;
    EXPECT_EQ(inspected.err, c.inspect_error) << c.pack;
    // unpack refuses it too: for lack of room, or by the same check.
    Outcome refused = run({"unpack", c.pack.string(), "-d", (dir_ / "never").string()});
    EXPECT_EQ(refused.code, 1) << c.pack;
    EXPECT_FALSE(fs::exists(dir_ / "never")) << c.pack << ": " << refused.err;
  }
  EXPECT_LT(children_peak_rss(), kBound);
}

TEST_F(ReceiveCli, PasswordProtectedContentFromAnInMemoryOffererIsKeptAsSealed) {
  auto pack = quillmere::pack_text(quillmere::PayloadKind::TextPlain, "secret", {});
  ASSERT_TRUE(pack);
  auto sealed = quillmere::seal(pack->bytes, "pass words");
  ASSERT_TRUE(sealed);
  auto [listener, addr] = quillmere::fast::testing::loopback_listener();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto served = std::async(std::launch::async, [&, l = std::move(listener)]() mutable {
    return quillmere::fast::serve_pack(std::move(l), "4321", *sealed, cancel, nullptr);
  });
  const fs::path inbox = dir_ / "inbox";
  Outcome r = run({"receive", "--peer", addr.to_string(), "--pin", "4321", "-d", inbox.string()});
  cancel->store(true);
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(served.get());
  const std::string kept =
      (inbox / ("quillmere-received-" + quillmere::blake3_hex(*sealed).substr(0, 16) + ".sealed"))
          .string();
  EXPECT_NE(r.err.find("Received password-protected content, kept in " + kept), std::string::npos)
      << r.err;
  EXPECT_EQ(slurp(kept), std::string(quillmere::as_chars(*sealed)));
  EXPECT_TRUE(leftovers(inbox).empty());
}
