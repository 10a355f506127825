#pragma once
// What a request gets, independent of the HTTP library: a small body, or a sealed stream that
// the server hands out in pieces (with Range).

#include <memory>
#include <optional>
#include <string>

#include "quillmere/browser/request.hpp"
#include "server_state.hpp"

namespace quillmere::browser {

struct StreamReply {
  std::uint64_t id = 0;  // the stream's number, for counting what was delivered
  std::shared_ptr<SealedStream> stream;
  PlainRead plain;
};

struct Reply {
  unsigned status = 200;
  std::string type = "application/json";
  std::string body;
  std::optional<StreamReply> stream;
};

inline Reply not_found() {
  return {404, "text/plain; charset=utf-8", "Not found\n", {}};
}
inline Reply json_reply(unsigned status, std::string body) {
  return {status, "application/json", std::move(body), {}};
}

// Downloads: the listing, a file or the ZIP, and the page's report that it saved everything.
Reply download_listing(BrowserServer::State& s);
Reply download_stream(BrowserServer::State& s, const Route& route);
Reply download_done(BrowserServer::State& s, ByteView body);
// Plaintext bytes a stream of `plain_size` holds before sealed offset `sealed_end`.
std::uint64_t plain_before(std::uint64_t sealed_end, std::uint64_t plain_size);

// Uploads: the listing, a new upload, its bytes (taken as they come), and the end.
Reply upload_listing(BrowserServer::State& s);
Reply upload_new(BrowserServer::State& s, ByteView body);
std::shared_ptr<Upload> find_upload(BrowserServer::State& s, std::uint64_t id);
// Makes `request` the writer of `u` when `offset` is where the upload stands; false otherwise.
bool upload_begin(Upload& u, const void* request, std::uint64_t offset);
void upload_feed(BrowserServer::State& s, Upload& u, const void* request, ByteView bytes);
Reply upload_answer(BrowserServer::State& s, Upload& u, const void* request);
Reply upload_finish(BrowserServer::State& s, ByteView body);

}  // namespace quillmere::browser
