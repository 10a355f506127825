// seal / unseal: protect bytes (usually a pack) with a password, and open them again.

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "commands.hpp"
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
  auto input = read_input(io->in, {kMaxPackFile, {}});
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

  auto sealed = seal(*input, password.text);
  if (!sealed) return report(sealed.error());
  if (auto written = write_output(io->out, *sealed, io->replace); !written)
    return report(written.error());
  return 0;
}

int cmd_unseal(const Args& args) {
  auto io = parse_in_out(args);
  if (!io) return usage(kUnsealUsage);
  if (auto free = check_output_free(io->out, io->replace); !free) return report(free.error());
  auto input = read_input(io->in, {kMaxSealedFile, {"QMSL"}});
  if (!input) return report(input.error());
  // Say so before asking for a password that could not help.
  if (!is_sealed(*input)) return report(unseal(*input, {}).error());

  Password password;
  if (auto asked = ask_password(password); !asked) return report(asked.error());

  auto plain = unseal(*input, password.text);
  if (!plain) return report(plain.error());
  if (auto written = write_output(io->out, *plain, io->replace); !written)
    return report(written.error());
  report_fingerprint(*plain);
  return 0;
}

}  // namespace quillmere::cli
