// seal / unseal: protect bytes (usually a pack) with a password, and open them again.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "commands.hpp"
#include "quillmere/fingerprint.hpp"
#include "quillmere/hash.hpp"
#include "quillmere/seal.hpp"

namespace quillmere::cli {

namespace {

struct InOut {
  std::string_view in, out;
  Replace replace = Replace::No;
};

// IN -o OUT [--force], in any order; nullopt for anything else.
std::optional<InOut> parse_in_out(const Args& args) {
  std::optional<std::string_view> in, out;
  Replace replace = Replace::No;
  ArgScanner scan(args);
  while (scan.next()) {
    if (scan.is("--force")) {
      replace = Replace::Yes;
    } else if (scan.is_option()) {
      if (!scan.is("-o") || out) return std::nullopt;
      out = scan.value();
      if (!out) return std::nullopt;
    } else {
      if (in) return std::nullopt;
      in = scan.current();
    }
  }
  if (!in || !out) return std::nullopt;
  return InOut{*in, *out, replace};
}

// The password stays in memory no longer than the command needs it.
struct Password {
  std::string text;
  ~Password() { explicit_bzero(text.data(), text.size()); }
};

// Copies the password in and wipes the string it arrived in.
Status ask_password(Password& into, std::string_view prompt = "Password: ") {
  auto typed = read_password(prompt);
  if (!typed) return fail(typed.error());
  into.text = *typed;
  explicit_bzero(typed->data(), typed->size());
  return {};
}

bool password_from_environment() {
  return std::getenv("QUILLMERE_PASSWORD") != nullptr;
}

}  // namespace

int cmd_seal(const Args& args) {
  auto io = parse_in_out(args);
  if (!io) return usage(kSealUsage);
  if (auto free = check_output_free(io->out, io->replace); !free) return report(free.error());
  auto input = Input::open(io->in, kMaxPackFile);
  if (!input) return report(input.error());

  Password password;
  if (auto asked = ask_password(password); !asked) return report(asked.error());
  // A typing mistake on the terminal would lock the content away for good: ask twice.
  if (!password_from_environment()) {
    Password repeated;
    if (auto asked = ask_password(repeated, "Repeat password: "); !asked)
      return report(asked.error());
    if (repeated.text != password.text) return report("passwords do not match");
  }

  // Read, sealed and written a piece at a time: memory stays bounded whatever the input.
  auto output = Output::create(io->out, io->replace);
  if (!output) return report(output.error());
  auto sealed = seal_stream([&](std::span<std::uint8_t> to) { return input->read(to); },
                            [&](ByteView b) { return output->write(b); }, password.text);
  if (!sealed) return report(sealed.error());
  if (auto done = output->commit(); !done) return report(done.error());
  return 0;
}

namespace {

// The input with its first bytes, already read to judge it, put back in front.
SealRead replaying(Bytes& head, Input& input) {
  return [&head, &input,
          at = std::size_t{0}](std::span<std::uint8_t> to) mutable -> Result<std::size_t> {
    if (at == head.size()) return input.read(to);
    const std::size_t n = std::min(to.size(), head.size() - at);
    std::memcpy(to.data(), head.data() + at, n);
    at += n;
    return n;
  };
}

// The plaintext is unseen until its tag checks: into a scratch file for standard output, into a
// temporary file beside the output otherwise. Its fingerprint is taken on the way, for a pack.
int open_into(SealRead read, std::string_view out, Replace replace, std::string_view password) {
  Blake3 hash;
  Bytes magic;
  auto seen = [&](ByteView b) {
    hash.update(b);
    for (std::size_t i = 0; magic.size() < 4 && i < b.size(); ++i) magic.push_back(b[i]);
  };
  Status opened;
  if (out == "-") {
    auto scratch = Scratch::create(out);
    if (!scratch) return report(scratch.error());
    opened = unseal_stream(
        read,
        [&](ByteView b) {
          seen(b);
          return scratch->write(b);
        },
        password);
    if (!opened) return report(opened.error());
    auto output = Output::create(out, replace);
    if (!output) return report(output.error());
    if (auto copied = scratch->replay([&](ByteView b) { return output->write(b); }); !copied)
      return report(copied.error());
  } else {
    auto output = Output::create(out, replace);
    if (!output) return report(output.error());
    opened = unseal_stream(
        read,
        [&](ByteView b) {
          seen(b);
          return output->write(b);
        },
        password);
    if (!opened) return report(opened.error());
    if (auto done = output->commit(); !done) return report(done.error());
  }
  if (as_chars(magic) == "QMPK")
    std::fprintf(stderr, "Fingerprint: %s\n", short_fingerprint(to_hex(hash.finalize())).c_str());
  return 0;
}

}  // namespace

int cmd_unseal(const Args& args) {
  auto io = parse_in_out(args);
  if (!io) return usage(kUnsealUsage);
  if (auto free = check_output_free(io->out, io->replace); !free) return report(free.error());
  auto input = Input::open(io->in, kMaxSealedFile);
  if (!input) return report(input.error());
  // Say so before asking for a password that could not help.
  Bytes head(kSealOverhead);
  std::size_t got = 0;
  while (got < head.size()) {
    auto n = input->read(std::span(head).subspan(got));
    if (!n) return report(n.error());
    if (*n == 0) break;
    got += *n;
  }
  head.resize(got);
  if (!is_sealed(head)) return report(unseal(head, {}).error());

  Password password;
  if (auto asked = ask_password(password); !asked) return report(asked.error());
  return open_into(replaying(head, *input), io->out, io->replace, password.text);
}

}  // namespace quillmere::cli
