#pragma once
// The browser carrier's web server: libmicrohttpd on one local address, serving one offer under
// its token: the page, the sealed content and, for receiving, the uploads. It never lists
// anything; a request with another token waits a little and gets 404, and many of them end the
// offer. The offer also ends when the page reports it is done, when it is left unused for the
// idle time, or when the owner stops it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "quillmere/browser/link.hpp"
#include "quillmere/browser/offer.hpp"
#include "quillmere/error.hpp"
#include "quillmere/fast/net.hpp"
#include "quillmere/pack_file.hpp"

namespace quillmere::browser {

// The largest download the page is told to assemble as a Blob by default: headless Chromium
// saved 768 MiB and cancelled 1 GiB (README, "Phones and any browser").
inline constexpr std::uint64_t kDefaultBlobLimit = std::uint64_t{768} << 20;

struct UploadOffer {
  std::filesystem::path dest;  // created if needed; never a symbolic link
  RoomProbe room;              // the free room in it (tests give their own); statvfs when empty
};

struct ServerOptions {
  LinkSecrets secrets;
  std::variant<DownloadOffer, UploadOffer> offer;
  std::chrono::milliseconds idle{std::chrono::minutes(15)};
  unsigned wrong_token_limit = 20;  // the 20th request with a wrong token ends the offer
  std::chrono::milliseconds wrong_token_delay{300};
  // The largest download the page assembles in memory; above it the page offers the files one
  // by one, or says before starting that a file is too large for a browser.
  std::uint64_t blob_limit = 0;
  std::string device_name;  // shown on the upload page
};

enum class Ending { Running, Received, Expired, TooManyWrongTokens };

struct ServerStatus {
  Ending ending = Ending::Running;
  std::uint64_t done = 0, total = 0;  // content bytes moved and in all
  std::string client;                 // address and User-Agent of the latest request (raw)
  std::vector<std::string> saved;     // uploads: paths written, relative to the destination
  std::vector<std::string> renamed;   // uploads: "wanted -> written" for names that were taken
  std::vector<std::string> texts;     // uploads: those of `saved` that hold text typed in the page
};

class BrowserServer {
 public:
  // Serves on `listener` (bound by the caller with the local-address rule) until stopped.
  static Result<std::unique_ptr<BrowserServer>> start(fast::TcpListener listener,
                                                      ServerOptions options);
  ~BrowserServer();
  BrowserServer(const BrowserServer&) = delete;
  BrowserServer& operator=(const BrowserServer&) = delete;

  // The state now; an offer unused for the idle time is Expired from then on.
  ServerStatus status();
  // Stops serving (every connection is closed, nothing more is accepted).
  void stop();

  struct State;

 private:
  BrowserServer() = default;
  std::shared_ptr<State> state_;
  void* daemon_ = nullptr;  // MHD_Daemon
  void* holder_ = nullptr;  // the state as the daemon's callbacks hold it
};

}  // namespace quillmere::browser
