// unpack: verify a pack and write its files into a folder, never over existing files, through
// the folder's staging folder: stopped or killed at any point, it leaves no part of a file under
// a final name, and running it again finishes the job.

#include <sys/stat.h>

#include <filesystem>

#include "commands.hpp"
#include "interrupt.hpp"
#include "quillmere/pack.hpp"
#include "quillmere/pack_file.hpp"
#include "quillmere/text.hpp"

namespace quillmere::cli {

namespace fs = std::filesystem;

namespace {

// After a failure: what is left in the staging folder, and the command that finishes the job.
void report_left(const fs::path& staged, std::string_view in, const fs::path& dest) {
  struct stat st {};
  if (staged.empty() || ::lstat(staged.c_str(), &st) != 0) return;
  const std::string again = "quillmere-cli unpack " + std::string(in) + " -d " + dest.string();
  const std::string where = lossy_utf8(staged.native());
  if (::lstat((staged / "verified").c_str(), &st) == 0)
    report("the files not yet in place are in " + where + "; to finish, run: " + again);
  else
    report("nothing is in place yet; what was written is in " + where +
           "; to finish, run: " + again);
}

}  // namespace

int cmd_unpack(const Args& args) {
  std::optional<std::string_view> in, dir;
  ArgScanner scan(args);
  while (scan.next()) {
    if (scan.is_option()) {
      if (!scan.is("-d") || dir) return usage(kUnpackUsage);
      dir = scan.value();
      if (!dir) return usage(kUnpackUsage);
    } else {
      if (in) return usage(kUnpackUsage);
      in = scan.current();
    }
  }
  if (!in || !dir) return usage(kUnpackUsage);
  auto file = pack_file_input(*in);
  if (!file) return report(file.error());
  const fs::path dest(*dir);
  StopOnInterrupt interrupt;
  TestHooks hooks;
  fs::path staged;
  UnpackFileOptions o;
  o.stop = interrupt.flag();
  o.staged_in = &staged;
  o.placing = [&](std::size_t done, std::size_t) { hooks.placed(done); };
  // A pack file is streamed from disk; standard input or a pipe is read whole, within the cap.
  Result<Unpacked> unpacked = fail(err::Io{""});
  if (*file) {
    ProgressBar bar("Unpacking");
    o.progress = [&](std::uint64_t done, std::uint64_t total) {
      if (total >= kUnpackBarFrom) bar.update(done, total);
      hooks.bytes(done);
    };
    unpacked = unpack_file(**file, dest, o);
    bar.finish();
  } else {
    auto bytes = read_pack_input(*in);
    if (!bytes) return report(bytes.error());
    unpacked = unpack_bytes(*bytes, dest, o);
  }
  if (!unpacked) {
    if (unpacked.error().is<err::Cancelled>())
      report("Stopped.");
    else
      report(unpacked.error());
    report_left(staged, *in, dest);
    return 1;
  }
  report_renamed(*unpacked);
  return 0;
}

}  // namespace quillmere::cli
