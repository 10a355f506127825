#pragma once
// What the browser server's request threads share: the offer, its streams, the uploads under
// way and the counters the owner reads. One lock guards the small fields; the streams and each
// upload have their own.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quillmere/browser/sealed.hpp"
#include "quillmere/browser/server.hpp"
#include "quillmere/browser/upload_file.hpp"

namespace quillmere::browser {

using Clock = std::chrono::steady_clock;

// One upload: announced with its name and size, then its sealed bytes in pieces.
struct Upload {
  std::mutex mutex;
  std::string name;        // as cleaned, before a free numbered form
  std::uint64_t size = 0;  // plaintext bytes announced
  std::optional<UploadFile> file;
  std::optional<StreamOpener> opener;
  const void* writer = nullptr;  // the request whose bytes are taken; a newer one takes over
  std::string saved;             // the name it got once complete
  bool text = false;             // typed in the page, not a file
  bool failed = false;
};

struct BrowserServer::State {
  ServerOptions options;
  std::optional<UploadFolder> folder;  // uploads

  // Download streams by number (listing, files, ZIP), made on first use.
  std::mutex streams_mutex;
  std::map<std::uint64_t, std::shared_ptr<SealedStream>> streams;
  Bytes listing;  // the listing's plaintext (JSON)

  std::mutex mutex;  // guards everything below
  Ending ending = Ending::Running;
  Clock::time_point last_activity = Clock::now();
  int active = 0;  // requests under way
  unsigned wrong_tokens = 0;
  std::string client;
  std::map<std::uint64_t, std::uint64_t> delivered;  // stream -> plaintext bytes sent at least once
  std::vector<std::shared_ptr<Upload>> uploads;
  std::set<std::string> upload_headers;  // a sealed upload is taken once
  std::uint64_t reserved = 0;            // bytes announced by uploads not yet complete
  std::vector<std::string> saved, renamed, texts;

  StreamKey key(std::uint64_t id) const { return derive_stream_key(options.secrets.key, id); }
  bool running() {
    std::lock_guard lock(mutex);
    return ending == Ending::Running;
  }
  void touch() {
    std::lock_guard lock(mutex);
    last_activity = Clock::now();
  }
};

}  // namespace quillmere::browser
