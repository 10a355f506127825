// The trusted handshake's messages, both roles (TrustedResponder on the offerer's side,
// TrustedInitiator on the fetcher's). The first byte chooses what the input is:
//   0: frames thrown at an offerer          1: frames thrown at a fetcher after its first message
//   2: a real offerer whose name and verdict come from the input, against a fetcher
//   3: a real fetcher whose name comes from the input, against an offerer
// Frames are a length byte and that many bytes. Besides "no crash", no handshake may ever be
// accepted with a key that is not the trusted one, and nothing forged may be accepted at all.

#include "quillmere/fast/trusted_roles.hpp"
#include "fuzz_support.hpp"

using namespace quillmere;
using namespace quillmere::fast;

namespace {

TrustContext side(std::uint8_t me, std::uint8_t other, std::string name) {
  Key32 secret{};
  secret.fill(me);
  TrustContext t;
  t.identity = X25519Pair::from_secret(secret);
  t.name = std::move(name);
  Key32 peer{};
  peer.fill(other);
  t.peers = {{"Studio", X25519Pair::from_secret(peer).public_key, ""},
             {"Desk", X25519Pair::from_secret(peer).public_key, ""}};
  return t;
}

std::vector<Bytes> frames(ByteView in) {
  std::vector<Bytes> out;
  while (!in.empty() && out.size() < 4) {
    const std::size_t n = std::min<std::size_t>(in[0], in.size() - 1);
    out.emplace_back(in.begin() + 1, in.begin() + 1 + static_cast<std::ptrdiff_t>(n));
    in = in.subspan(1 + n);
  }
  return out;
}

std::string text(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::vector<Bytes> in = frames(ByteView(data + 1, size - 1));
  auto at = [&](std::size_t i) { return i < in.size() ? in[i] : Bytes(); };
  const TrustContext desk = side(1, 2, "Desk"), studio = side(2, 1, "Studio");
  switch (data[0] % 4) {
    case 0: {
      TrustedResponder offerer(&desk);
      for (const Bytes& f : in) {
        auto step = offerer.on_frame(f);
        fuzz::check(step.reply.size() <= kMaxPlainBody, "reply over the plain frame limit");
        if (step.done) {
          fuzz::check(!*step.done, "an offerer accepted a forged handshake");
          break;
        }
      }
      break;
    }
    case 1: {
      TrustedInitiator fetcher(studio);
      (void)fetcher.first();
      auto answer = fetcher.on_offer(at(0));
      fuzz::check(answer.reply.size() <= kMaxPlainBody, "reply over the plain frame limit");
      fuzz::check(answer.error.has_value(), "a fetcher went on after a forged offer");
      break;
    }
    case 2: {
      TrustContext named = desk;
      named.name = wire_name(text(at(0)));
      TrustedResponder offerer(&named);
      TrustedInitiator fetcher(studio);
      auto step = offerer.on_frame(*fetcher.first());
      auto answer = fetcher.on_offer(step.reply);
      if (answer.error) break;
      auto verdict = fetcher.on_verdict(at(1));
      if (verdict)
        fuzz::check(verdict->peer.key == desk.identity.public_key, "accepted another key");
      break;
    }
    default: {
      TrustContext named = studio;
      named.name = wire_name(text(at(0)));
      TrustedResponder offerer(&desk);
      TrustedInitiator fetcher(named);
      auto step = offerer.on_frame(*fetcher.first());
      auto answer = fetcher.on_offer(step.reply);
      if (answer.error) break;
      auto last = offerer.on_frame(answer.reply);
      fuzz::check(last.done.has_value(), "the offerer did not finish");
      if (*last.done)
        fuzz::check(last.done->value().peer.key == studio.identity.public_key,
                    "accepted another key");
      break;
    }
  }
  return 0;
}
