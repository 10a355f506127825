// Trusted computers end to end over 127.0.0.1: pairing after a PIN transfer (only when both ask),
// fetching without the PIN, the refusal of a computer that takes a trusted name, a man in the
// middle, and peers that do not speak the trusted handshake.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "fast_support.hpp"
#include "quillmere/fast/fetch_file.hpp"
#include "quillmere/fast/trust.hpp"
#include "quillmere/fast/trusted_roles.hpp"

using namespace quillmere;
using namespace quillmere::fast;
using quillmere::fast::testing::loopback_listener;
namespace fs = std::filesystem;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "qm_trust_XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// One installation: its configuration folder with a key store, and what it was told.
struct Computer {
  TempDir dir;
  std::string name;
  std::mutex m;
  std::vector<TrustEvent> events;

  explicit Computer(std::string n) : name(std::move(n)) {
    EXPECT_TRUE(KeyStore::load_or_create(dir.path, name));
  }
  // A fresh context from the store as it is now.
  TrustContext context(bool remember) {
    auto store = KeyStore::load(dir.path);
    TrustContext t = TrustContext::from(**store, name);
    t.remember = remember;
    t.on_event = [this](const TrustEvent& e) {
      std::lock_guard lock(m);
      events.push_back(e);
    };
    return t;
  }
  std::vector<TrustedPeer> trusted() { return (*KeyStore::load(dir.path))->peers(); }
  PublicKey key() { return (*KeyStore::load(dir.path))->identity().public_key; }
  std::vector<TrustEvent::Kind> kinds() {
    std::lock_guard lock(m);
    std::vector<TrustEvent::Kind> k;
    for (const auto& e : events) k.push_back(e.kind);
    return k;
  }
  std::optional<TrustEvent> last(TrustEvent::Kind kind) {
    std::lock_guard lock(m);
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->kind == kind) return *it;
    return std::nullopt;
  }
};

const Bytes kPack = [] {
  Bytes b(300'000);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7);
  return b;
}();

// serve_pack on 127.0.0.1 in the background, with `trust` (or none, as older offerers).
struct Offer {
  std::optional<TrustContext> trust;
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  SocketAddr addr;
  std::future<Result<Digest>> result;

  Offer(std::optional<TrustContext> t, std::string pin = "1234") : trust(std::move(t)) {
    auto [listener, a] = loopback_listener();
    addr = a;
    result = std::async(std::launch::async, [this, l = std::move(listener), pin]() mutable {
      return serve_pack(std::move(l), pin, kPack, cancel, nullptr, trust ? &*trust : nullptr);
    });
  }
  ~Offer() { cancel->store(true); }
};

// fetch_pack_file into a folder of its own; returns the bytes received.
Result<Bytes> fetch(const SocketAddr& addr, std::string_view pin, const TrustContext* trust) {
  TempDir into;
  FileFetch o;
  o.partial_dir = into.path;
  o.trust = trust;
  auto got = fetch_pack_file(addr, pin, o);
  if (!got) return fail(got.error());
  std::ifstream in(got->path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A PIN transfer from `offerer` to `fetcher`, both asking to remember.
void pair(Computer& offerer, Computer& fetcher) {
  Offer offer(offerer.context(true));
  const TrustContext t = fetcher.context(true);
  auto got = fetch(offer.addr, "1234", &t);
  ASSERT_TRUE(got) << got.error().display();
  ASSERT_TRUE(offer.result.get());
}

}  // namespace

TEST(Trust, PairedComputersFetchWithoutThePinAndSeeWhom) {
  Computer desk("Desk"), studio("Studio");
  pair(desk, studio);
  EXPECT_EQ(desk.kinds(), std::vector{TrustEvent::Kind::Paired});
  EXPECT_EQ(studio.kinds(), std::vector{TrustEvent::Kind::Paired});
  ASSERT_EQ(desk.trusted().size(), 1u);
  EXPECT_EQ(desk.trusted()[0].name, "Studio");
  EXPECT_EQ(desk.trusted()[0].key, studio.key());
  ASSERT_EQ(studio.trusted().size(), 1u);
  EXPECT_EQ(studio.trusted()[0].name, "Desk");
  EXPECT_EQ(studio.trusted()[0].key, desk.key());

  // Later, in both directions, no PIN: each side knows whom it is talking to.
  for (bool desk_offers : {true, false}) {
    Computer& offerer = desk_offers ? desk : studio;
    Computer& fetcher = desk_offers ? studio : desk;
    Offer offer(offerer.context(false), "9876");
    const TrustContext t = fetcher.context(false);
    auto got = fetch(offer.addr, "", &t);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, kPack);
    ASSERT_TRUE(offer.result.get());
    EXPECT_EQ(offerer.last(TrustEvent::Kind::Connected)->peer.name, fetcher.name);
    EXPECT_EQ(fetcher.last(TrustEvent::Kind::Connected)->peer.name, offerer.name);
  }
}

TEST(Trust, BothSidesMustAskToRememberAndOlderPeersAreUntouched) {
  struct Case {
    const char* what;
    std::optional<bool> offerer_remembers, fetcher_remembers;  // none: no trust at all (older)
    const char* told;                                          // what the asking side hears
  } cases[] = {
      {"only the offerer asks", true, false, "the receiver did not choose to remember"},
      {"only the fetcher asks", false, true, "the sender did not choose to remember"},
      {"an older fetcher", true, std::nullopt, "the receiver did not choose to remember"},
      {"an older offerer", std::nullopt, true, "the sender did not choose to remember"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Computer a("A"), b("B");
    Offer offer(c.offerer_remembers ? std::optional(a.context(*c.offerer_remembers))
                                    : std::nullopt);
    const std::optional<TrustContext> t =
        c.fetcher_remembers ? std::optional(b.context(*c.fetcher_remembers)) : std::nullopt;
    auto got = fetch(offer.addr, "1234", t ? &*t : nullptr);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, kPack);
    ASSERT_TRUE(offer.result.get());  // the transfer never depends on pairing
    EXPECT_TRUE(a.trusted().empty());
    EXPECT_TRUE(b.trusted().empty());
    Computer& asking = c.offerer_remembers.value_or(false) ? a : b;
    auto told = asking.last(TrustEvent::Kind::NotPaired);
    ASSERT_TRUE(told);
    EXPECT_NE(told->text.find(c.told), std::string::npos) << told->text;
  }
}

TEST(Trust, AComputerTakingATrustedNameIsRefusedWithTheWarning) {
  Computer desk("Desk"), studio("Studio");
  pair(desk, studio);

  // As the sender: a third computer calling itself Desk offers; Studio refuses it by name.
  Computer fake_desk("Desk");
  {
    Offer offer(fake_desk.context(false));
    const TrustContext t = studio.context(false);
    auto got = fetch(offer.addr, "", &t);
    ASSERT_FALSE(got);
    ASSERT_TRUE(got.error().is<err::KeyChanged>()) << got.error().display();
    EXPECT_EQ(got.error().get_if<err::KeyChanged>()->name, "Desk");
    EXPECT_NE(got.error().display().find("\"Desk\""), std::string::npos);
  }

  // As the receiver: one calling itself Studio (and accepting Desk's public key, which is no
  // secret) fetches from Desk, which warns and keeps offering; the real Studio then receives.
  Computer fake_studio("Studio");
  Offer offer(desk.context(false));
  TrustContext fake = fake_studio.context(false);
  fake.peers = {{"Desk", desk.key(), ""}};
  auto refused = fetch(offer.addr, "", &fake);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<err::NotTrusted>()) << refused.error().display();
  auto warned = desk.last(TrustEvent::Kind::Refused);
  ASSERT_TRUE(warned);
  ASSERT_TRUE(warned->error && warned->error->is<err::KeyChanged>());
  EXPECT_EQ(warned->error->get_if<err::KeyChanged>()->name, "Studio");
  const TrustContext real = studio.context(false);
  auto got = fetch(offer.addr, "", &real);
  ASSERT_TRUE(got) << got.error().display();
  ASSERT_TRUE(offer.result.get());
  EXPECT_EQ(desk.trusted().size(), 1u);  // never re-paired
}

TEST(Trust, AManInTheMiddleFailsOnBothSides) {
  Computer desk("Desk"), studio("Studio");
  pair(desk, studio);
  Offer offer(desk.context(false));

  // The proxy holds its own key, knows both public keys and names, and runs a handshake of its
  // own each way: as Studio towards Desk, as Desk towards Studio.
  Computer mallory("Mallory");
  TrustContext as_studio = mallory.context(false);
  as_studio.name = "Studio";
  as_studio.peers = {{"Desk", desk.key(), ""}, {"Studio", studio.key(), ""}};
  TrustContext as_desk = as_studio;
  as_desk.name = "Desk";
  auto [listener, proxy_addr] = loopback_listener();
  auto proxy = std::async(std::launch::async, [&, l = std::move(listener)]() mutable {
    auto towards_desk = TcpStream::connect(offer.addr, std::chrono::seconds(2));
    auto desk_leg = trusted_handshake(std::move(*towards_desk), as_studio);
    auto from_studio = accept_until_cancel(l, std::make_shared<std::atomic<bool>>(false));
    TcpStream& s = from_studio->stream;
    TrustedResponder responder(&as_desk);
    for (;;) {
      auto frame = read_plain(s, kTrustedVersion);
      if (!frame) return std::pair(desk_leg.has_value(), false);
      auto step = responder.on_frame(*frame);
      if (!step.reply.empty()) (void)write_plain(s, step.reply, kTrustedVersion);
      if (step.done) return std::pair(desk_leg.has_value(), step.done->has_value());
    }
  });
  const TrustContext t = studio.context(false);
  auto got = fetch(proxy_addr, "", &t);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is<err::KeyChanged>()) << got.error().display();
  auto [desk_leg_ok, studio_leg_ok] = proxy.get();
  EXPECT_FALSE(desk_leg_ok);
  EXPECT_FALSE(studio_leg_ok);
  // Desk's offerer tells of the refusal on its own thread, maybe after the proxy saw it.
  auto warned = desk.last(TrustEvent::Kind::Refused);
  for (int i = 0; i < 500 && !warned; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    warned = desk.last(TrustEvent::Kind::Refused);
  }
  ASSERT_TRUE(warned);
  EXPECT_TRUE(warned->error->is<err::KeyChanged>());
}

TEST(Trust, PeersWithoutTheTrustedHandshakeAreNamedAndThePinStillWorks) {
  Computer desk("Desk");
  const TrustContext t = desk.context(false);

  // An older offerer reads the first frame, finds a version it does not know and closes.
  auto [listener, addr] = loopback_listener();
  auto older = std::async(std::launch::async, [l = std::move(listener)]() mutable {
    auto c = accept_until_cancel(l, std::make_shared<std::atomic<bool>>(false));
    return handshake(std::move(c->stream), "1234", false);
  });
  auto got = fetch(addr, "", &t);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is<err::NotTrusted>());
  EXPECT_NE(got.error().display().find("older Quillmere"), std::string::npos);
  EXPECT_NE(got.error().display().find("receive with its PIN"), std::string::npos);
  EXPECT_EQ(older.get().error().display(),
            "fast: the other device runs a newer Quillmere; update this one");

  // An offer without trust says so, counts it as a stray, and still serves the PIN.
  Offer pin_only(std::nullopt);
  got = fetch(pin_only.addr, "", &t);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().display(),
            "the sender takes no transfers without the PIN; receive with its PIN");
  got = fetch(pin_only.addr, "1234", &t);
  ASSERT_TRUE(got) << got.error().display();
  ASSERT_TRUE(pin_only.result.get());
}
