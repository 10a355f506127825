// send --browser as a program: a 2 GiB file (sparse) is served whole, every chunk opened and
// checked by the client, in constant memory: the sender's peak stays within 64 MiB of what it
// takes to serve a one-byte file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>

#include "cli_runner.hpp"
#include "http_client.hpp"
#include "quillmere/browser/link.hpp"
#include "quillmere/browser/sealed.hpp"

namespace quillmere::clitest {
namespace {

using namespace quillmere::browser;

struct Link {
  fast::SocketAddr where;
  std::string path;
  std::array<std::uint8_t, 32> key{};
};

// The link the sender printed, once it has.
std::optional<Link> link_of(const Process& p) {
  const std::regex re(R"(http://([0-9.]+:[0-9]+)(/[A-Za-z0-9_-]+)#([A-Za-z0-9_-]+))");
  for (int i = 0; i < 600; ++i) {
    std::smatch m;
    const std::string out = slurp(p.out);
    if (std::regex_search(out, m, re)) {
      Link l;
      l.where = *fast::SocketAddr::parse(m[1].str());
      l.path = m[2].str();
      auto key = from_base64url(m[3].str());
      std::copy(key->begin(), key->end(), l.key.begin());
      return l;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

// Fetches file 0 and opens every segment as it comes; the number of zero bytes it held.
std::uint64_t fetch_zeros(const Link& l, std::uint64_t size) {
  const StreamKey key = derive_stream_key(l.key, file_stream(0));
  std::uint64_t segment = 0, zeros = 0, fed = 0;
  Bytes head;
  std::optional<StreamOpener> opener;
  bool ok = true;
  auto count = [&](ByteView plain) -> Status {
    zeros += static_cast<std::uint64_t>(std::count(plain.begin(), plain.end(), 0));
    return {};
  };
  testing::http_request(l.where, "GET", l.path + "/file/0", {}, {}, [&](ByteView piece) {
    while (ok && !piece.empty()) {
      if (!opener) {
        const std::size_t take = std::min(piece.size(), kHeaderBytes - head.size());
        append(head, piece.first(take));
        piece = piece.subspan(take);
        if (head.size() < kHeaderBytes) return;
        StreamHeader h{};
        std::copy(head.begin(), head.end(), h.begin());
        head.clear();
        opener.emplace(derive_segment_key(key, segment), h, segment_plain(size, segment));
      }
      // Up to the end of this segment's messages.
      const std::uint64_t len = segment_plain(size, segment);
      const std::uint64_t left = len + message_count(len) * kChunkOverhead - fed;
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), left));
      ok = opener->feed(piece.first(take), count).has_value();
      piece = piece.subspan(take);
      fed += take;
      if (ok && fed == len + message_count(len) * kChunkOverhead) {
        ok = opener->done();
        opener.reset();
        fed = 0;
        ++segment;
      }
    }
  });
  return ok && segment == segment_count(size) ? zeros : 0;
}

class BrowserCli : public CliTest {
 protected:
  // Serves a sparse file of `size` bytes, fetches it, and returns the sender's peak memory.
  long serve_sparse(std::uint64_t size) {
    const fs::path file = dir_ / ("sparse-" + std::to_string(size) + ".bin");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    Process sender = start_cli({"send", "--browser", "--bind", "127.0.0.1", file.string()}, dir_,
                               "send-" + std::to_string(size));
    auto link = link_of(sender);
    EXPECT_TRUE(link.has_value()) << slurp(sender.err);
    if (!link) return 0;
    EXPECT_EQ(fetch_zeros(*link, size), size);
    sender.signal(SIGINT);
    EXPECT_EQ(sender.wait(), 1);
    EXPECT_NE(slurp(sender.err).find("Cancelled."), std::string::npos);
    return sender.max_rss_kib;
  }
};

TEST_F(BrowserCli, TwoGiBAreServedInConstantMemory) {
  const long idle = serve_sparse(1);
  const long big = serve_sparse(std::uint64_t{2} << 30);
  std::printf("sender peak: %ld KiB serving 2 GiB, %ld KiB serving 1 byte\n", big, idle);
  EXPECT_LT(big - idle, 64 * 1024);
}

}  // namespace
}  // namespace quillmere::clitest
