#pragma once
// The two ways a receive keeps what arrives: its files unpacked into a folder (through the
// staging folder there), or its bytes in one pack file.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "commands.hpp"
#include "interrupt.hpp"
#include "quillmere/fast/net.hpp"
#include "trust_setup.hpp"

namespace quillmere::cli {

// What both kinds of receive show while they fetch: the sender's reading, where a resume starts,
// and the transfer, which also drives the tests' hooks.
struct ReceiveProgress {
  ProgressBar waiting{"Waiting for the sender to read its files"};
  ProgressBar bar{"Receiving"};
  TestHooks hooks;

  void sender_reading(std::uint64_t read, std::uint64_t total) { waiting.update(read, total); }
  void resuming(std::uint64_t held, std::uint64_t total);
  void received(std::uint64_t done, std::uint64_t total);
  void finish() {
    waiting.finish();
    bar.finish();
  }
};

// -d DIR: the entries are written once, into DIR's staging folder, and moved into place before
// the sender is told they arrived; password-protected content is kept whole in DIR.
int receive_into(const fast::SocketAddr& addr, const std::string& pin,
                 const std::filesystem::path& dest, TrustSetup& trust);
// -o PACKFILE ("-": standard output): the pack's bytes, and nowhere else.
int receive_to_file(const fast::SocketAddr& addr, const std::string& pin, std::string_view out,
                    bool force, TrustSetup& trust);

}  // namespace quillmere::cli
