// paper: a one-page PDF of codes for a small selection or text, optionally password-protected.

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "quillmere/clipboard.hpp"
#include "quillmere/compress.hpp"
#include "quillmere/date.hpp"
#include "quillmere/fingerprint.hpp"
#include "quillmere/locale.hpp"
#include "quillmere/paper.hpp"
#include "quillmere/seal.hpp"
#include "quillmere/selection.hpp"
#include "quillmere/text.hpp"

namespace quillmere::cli {

namespace {

namespace fs = std::filesystem;

// The pack to print and the title that labels it. Text always gets the title "Paste", and a
// selection gets the title that pack_send_plan chose.
struct Chosen {
  Pack pack;
  std::string title;
};

// Text wins when it is given. Otherwise the paths are planned with no exclude patterns. Every
// failure becomes its display text, so the caller reports a plain string.
std::expected<Chosen, std::string> pack_choice(std::optional<std::string_view> text,
                                               const std::vector<fs::path>& paths) {
  if (text) {
    auto kind = paste_kind(*text);
    if (!kind) return std::unexpected(std::string("Nothing to send."));
    auto pack = pack_clipboard(*kind, *text);
    if (!pack) return std::unexpected(pack.error().display());
    return Chosen{std::move(*pack), "Paste"};
  }
  auto plan = plan_send_paths(paths, false, {});
  if (!plan) return std::unexpected(plan.error().display());
  // Files the plan left out are reported before the size check, so they are named even when the
  // selection is then refused.
  report_left_out(plan->left_out);
  // Files that could not fit on a page however well they compressed are refused unread.
  if (plan->plan.total > zstd_most_content(kPaperMaxPayload))
    return std::unexpected(
        Error(err::PayloadTooLarge{plan->plan.total, kPaperMaxPayload}).display());
  auto selection = pack_send_plan(*plan);
  if (!selection) return std::unexpected(selection.error().display());
  return Chosen{std::move(selection->pack), std::move(selection->title)};
}

// HOME counts only when it is set and not empty. Otherwise the home folder comes from the password
// database entry for the real user id, and there is none when both fail.
std::optional<fs::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return fs::path(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr)
    return fs::path(pw->pw_dir);
  return std::nullopt;
}

// XDG_DOWNLOAD_DIR from user-dirs.dirs: a quoted absolute path or one starting with $HOME/.
// None when unset, or set to the home folder itself (which means "no such folder").
std::optional<fs::path> xdg_download_dir(const fs::path& home) {
  // XDG_CONFIG_HOME is used only when it is absolute. An unset or relative value falls back to
  // ~/.config. A missing file ends the loop at once, so the result is none.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const fs::path base = config != nullptr && *config == '/' ? fs::path(config) : home / ".config";
  std::ifstream in(base / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l = trim_ws(line);
    if (!l.starts_with("XDG_DOWNLOAD_DIR=")) continue;
    // The prefix "XDG_DOWNLOAD_DIR=" is 17 characters long.
    l.remove_prefix(17);
    // Only the first matching line counts. An unquoted value gives none rather than a search for a
    // later line.
    if (l.size() < 2 || l.front() != '"' || l.back() != '"') return std::nullopt;
    l = l.substr(1, l.size() - 2);
    fs::path dir;
    if (l == "$HOME" || l == "$HOME/") return std::nullopt;
    // For example, "$HOME/Dl" with home /home/u gives /home/u/Dl. A relative value such as "Dl"
    // gives none. The folder is returned without checking that it exists.
    if (l.starts_with("$HOME/"))
      dir = home / fs::path(std::string(l.substr(6)));
    else if (l.starts_with("/"))
      dir = fs::path(std::string(l));
    else
      return std::nullopt;
    return dir;
  }
  return std::nullopt;
}

// The user's Downloads folder, else the home folder, else the working folder.
fs::path downloads_folder() {
  const auto home = home_folder();
  // Without a home folder the page goes to the working folder.
  if (!home) return ".";
  if (auto xdg = xdg_download_dir(*home)) return *xdg;
  std::error_code ec;
  if (fs::is_directory(*home / "Downloads", ec)) return *home / "Downloads";
  return *home;
}

// The password for sealing: from QUILLMERE_PASSWORD, or typed twice on the terminal.
std::expected<std::string, std::string> sealing_password() {
  auto typed = read_password();
  if (!typed) return std::unexpected(typed.error().display());
  std::string password = std::move(*typed);
  // The password is repeated only when it was typed. A password from the environment is taken as
  // it is.
  if (std::getenv("QUILLMERE_PASSWORD") == nullptr) {
    auto again = read_password("Repeat password: ");
    const bool same = again && *again == password;
    // The repeated copy is wiped whether or not it matched. The first copy is wiped too when they
    // differ, before either error returns.
    if (again) explicit_bzero(again->data(), again->size());
    if (!same) {
      explicit_bzero(password.data(), password.size());
      return std::unexpected(again ? std::string("passwords do not match")
                                   : again.error().display());
    }
  }
  // Length is counted in Unicode scalars after lossy UTF-8 conversion, so "é" counts as one
  // character, not two bytes.
  if (count_scalars(lossy_utf8(password)) < kMinPasswordChars) {
    explicit_bzero(password.data(), password.size());
    return std::unexpected(fmt::format("Password: Use at least {} characters.", kMinPasswordChars));
  }
  return password;
}

}  // namespace

int cmd_paper(const Args& args) {
  std::vector<fs::path> paths;
  std::optional<std::string_view> text, out;
  std::optional<bool> letter;  // none: the locale decides
  bool protect = false;
  Replace replace = Replace::No;
  ArgScanner scan(args);
  while (scan.next()) {
    if (!scan.is_option()) {
      paths.emplace_back(scan.current());
    } else if (scan.is("--letter") || scan.is("--a4")) {
      // --letter and --a4 together, or either one twice, is a usage error.
      if (letter) return usage(kPaperUsage);
      letter = scan.is("--letter");
    } else if (scan.is("--password")) {
      protect = true;
    } else if (scan.is("--force")) {
      replace = Replace::Yes;
    } else if (scan.is("--text") || scan.is("-o")) {
      // Each of --text and -o may appear once. A missing value leaves the slot empty, which is
      // also a usage error.
      auto& slot = scan.is("--text") ? text : out;
      if (slot) return usage(kPaperUsage);
      slot = scan.value();
      if (!slot) return usage(kPaperUsage);
    } else {
      return usage(kPaperUsage);
    }
  }
  // Exactly one of --text or a list of paths is needed.
  if (text.has_value() == !paths.empty()) return usage(kPaperUsage);
  if (out) {
    // An existing output is refused here, unless --force was given, before any file is read or any
    // password is asked for.
    if (auto free = check_output_free(*out, replace); !free) return report(free.error());
  }
  // With neither flag, the paper size follows the locale's region.
  const bool use_letter_paper = letter.value_or(use_letter("auto", region()));

  auto chosen = pack_choice(text, paths);
  if (!chosen) return report(chosen.error());
  const Bytes& pack = chosen->pack.bytes;
  // Refuse before asking for a password that could not make it fit.
  const std::uint64_t print_len = pack.size() + (protect ? kSealOverhead : 0);
  // A count of zero means the bytes cannot fit on one page.
  if (paper_code_count(print_len) == 0)
    return report(Error(err::PayloadTooLarge{print_len, kPaperMaxPayload}));

  Bytes sealed;
  if (protect) {
    auto password = sealing_password();
    if (!password) return report(password.error());
    auto locked = seal(pack, *password);
    // The password is wiped as soon as sealing ends, whether or not sealing succeeded.
    explicit_bzero(password->data(), password->size());
    if (!locked) return report(locked.error());
    sealed = std::move(*locked);
  }
  const ByteView to_print = protect ? ByteView(sealed) : ByteView(pack);

  std::string where;
  if (out) {
    // Labels and the fingerprint come from the plain pack even when the printed bytes are sealed,
    // so the sheet describes the content.
    const PaperLabels labels = paper_labels(pack, chosen->title);
    auto sheet = paper_pdf(to_print, {labels.name, labels.lines, local_date(), use_letter_paper});
    if (!sheet) return report(sheet.error());
    if (auto written = write_output(*out, sheet->pdf, replace); !written)
      return report(written.error());
    where = std::string(*out);
  } else {
    // Without -o, write_paper chooses the file inside the Downloads folder and returns its path
    // for the summary.
    auto path = write_paper(to_print, pack, chosen->title, use_letter_paper, downloads_folder());
    if (!path) return report(path.error());
    where = path->string();
  }
  // With the page on standard output, the summary goes to standard error.
  std::FILE* info = out && *out == "-" ? stderr : stdout;
  // The code count is taken from the bytes actually printed, which include the seal overhead when
  // there is one.
  std::fprintf(info, "%s\n%u codes\nFingerprint: %s\n", printable(where).c_str(),
               paper_code_count(to_print.size()),
               short_fingerprint(pack_fingerprint(pack)).c_str());
  return 0;
}

}  // namespace quillmere::cli
