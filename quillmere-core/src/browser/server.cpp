// The browser carrier's server: libmicrohttpd, one thread per connection (a download seals its
// chunks on its own thread, and a wrong token's delay holds up only its own connection), on the
// listener the caller bound with the local-address rule. Connections from addresses outside the
// local network are refused before any byte is read.

#include "quillmere/browser/server.hpp"

#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "assets.hpp"
#include "reply.hpp"

namespace quillmere::browser {

namespace {

using State = BrowserServer::State;

// Bodies other than upload data are buffered, and none may be longer than one sealed message with
// its header.
constexpr std::size_t kSmallBody = kSealedChunk + kHeaderBytes;  // a control message
// The block size libmicrohttpd uses when it asks read_sealed for bytes.
constexpr std::size_t kBlock = 256 * 1024;

// Pages may run only their own scripts (and libsodium's WebAssembly), load nothing else and talk
// only to this server; nothing is cached and the token never leaves in a Referer.
constexpr const char* kPolicy =
    "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; "
    "img-src 'self' blob: data:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

// Kept in con_cls from a request's first callback to on_completed; the shared state keeps State
// alive for as long as the request lives.
struct Request {
  std::shared_ptr<State> state;
  Route route;
  Bytes body;
  bool too_big = false;
  std::shared_ptr<Upload> upload;
  bool upload_ok = false;
};

// One sealed stream being sent.
struct Sending {
  std::shared_ptr<State> state;
  std::uint64_t id = 0, start = 0, plain_size = 0;
  SealedReader reader;
};

// Raw address bytes are copied as they are; any family other than IPv4 or IPv6 gives nothing, and
// only_local then refuses it.
std::optional<fast::IpAddr> ip_of(const sockaddr* sa) {
  if (!sa) return std::nullopt;
  fast::IpAddr ip;
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    std::memcpy(ip.bytes.data(), &in->sin_addr, 4);
    return ip;
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    ip.v6 = true;
    std::memcpy(ip.bytes.data(), &in6->sin6_addr, 16);
    return ip;
  }
  return std::nullopt;
}

// Called by libmicrohttpd for each new connection before it reads from it; answering MHD_NO drops
// the connection.
MHD_Result only_local(void*, const sockaddr* addr, socklen_t) {
  auto ip = ip_of(addr);
  return ip && fast::is_allowed_bind_ip(*ip) ? MHD_YES : MHD_NO;
}

void add_headers(MHD_Response* r, const std::string& type) {
  MHD_add_response_header(r, "Content-Type", type.c_str());
  MHD_add_response_header(r, "Content-Security-Policy", kPolicy);
  MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(r, "Referrer-Policy", "no-referrer");
  MHD_add_response_header(r, "Cache-Control", "no-store");
  MHD_add_response_header(r, "X-Frame-Options", "DENY");
}

// MUST_COPY lets the body be a temporary; queueing keeps its own reference to the response, so the
// one held here is released at once.
MHD_Result send_body(MHD_Connection* c, unsigned status, const std::string& type,
                     std::string_view body) {
  MHD_Response* r = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                    MHD_RESPMEM_MUST_COPY);
  if (!r) return MHD_NO;
  add_headers(r, type);
  const MHD_Result ok = MHD_queue_response(c, status, r);
  MHD_destroy_response(r);
  return ok;
}

// pos counts from the start of the range, so start is added to get the stream offset; a failed
// read ends the response with an error and a read of zero ends it normally.
ssize_t read_sealed(void* cls, std::uint64_t pos, char* buf, std::size_t max) {
  auto* s = static_cast<Sending*>(cls);
  auto n = s->reader.read(s->start + pos, std::span(reinterpret_cast<std::uint8_t*>(buf), max));
  if (!n) return MHD_CONTENT_READER_END_WITH_ERROR;
  if (*n == 0) return MHD_CONTENT_READER_END_OF_STREAM;
  const std::uint64_t reached = plain_before(s->start + pos + *n, s->plain_size);
  std::lock_guard lock(s->state->mutex);
  s->state->last_activity = Clock::now();
  auto& done = s->state->delivered[s->id];
  // Counted only where it continues what was sent before (a resumed download).
  if (plain_before(s->start + pos, s->plain_size) <= done) done = std::max(done, reached);
  return static_cast<ssize_t>(*n);
}

void free_sending(void* cls) {
  delete static_cast<Sending*>(cls);
}

MHD_Result send_stream(MHD_Connection* c, const std::shared_ptr<State>& state, StreamReply sr) {
  const std::uint64_t size = sr.stream->size();
  const char* header = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Range");
  const RangeResult range =
      parse_range(header ? std::optional<std::string_view>(header) : std::nullopt, size);
  if (range.answer == RangeAnswer::Unsatisfiable) {
    // An unsatisfiable range gets 416, an empty body and the total size in Content-Range.
    MHD_Response* r = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    add_headers(r, "application/octet-stream");
    MHD_add_response_header(r, "Content-Range", ("bytes */" + std::to_string(size)).c_str());
    const MHD_Result ok = MHD_queue_response(c, 416, r);
    MHD_destroy_response(r);
    return ok;
  }
  const bool part = range.answer == RangeAnswer::Part;
  const std::uint64_t first = part ? range.range.first : 0;
  // A range of 10 to 99 gives a length of 90; without a range the whole stream is sent.
  const std::uint64_t length = part ? range.range.last - first + 1 : size;
  const std::uint64_t plain_size = sr.stream->plain_size();
  auto* sending = new Sending{state, sr.id, first, plain_size,
                              SealedReader(std::move(sr.stream), std::move(sr.plain))};
  MHD_Response* r =
      MHD_create_response_from_callback(length, kBlock, read_sealed, sending, free_sending);
  // If the response cannot be created, free_sending never runs, so the Sending is deleted here.
  if (!r) {
    delete sending;
    return MHD_NO;
  }
  add_headers(r, "application/octet-stream");
  MHD_add_response_header(r, "Accept-Ranges", "bytes");
  if (part)
    MHD_add_response_header(r, "Content-Range",
                            ("bytes " + std::to_string(first) + "-" +
                             std::to_string(first + length - 1) + "/" + std::to_string(size))
                                .c_str());
  const MHD_Result ok = MHD_queue_response(c, part ? 206 : 200, r);
  MHD_destroy_response(r);
  return ok;
}

MHD_Result send_reply(MHD_Connection* c, const std::shared_ptr<State>& state, Reply reply) {
  if (reply.stream) return send_stream(c, state, std::move(*reply.stream));
  return send_body(c, reply.status, reply.type, reply.body);
}

// Embedded assets are searched by name, and the matching body is copied into the reply.
Reply asset(const std::string& name) {
  for (std::size_t i = 0; i < kEmbeddedAssetCount; ++i)
    if (kEmbeddedAssets[i].name == name)
      return {200, std::string(kEmbeddedAssets[i].type), std::string(kEmbeddedAssets[i].bytes), {}};
  return not_found();
}

// Runs once per request; active rises here and falls in on_completed, and the last request's
// address and up to 200 characters of its User-Agent become the recorded client.
void note_client(State& s, MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  auto ip = info ? ip_of(info->client_addr) : std::nullopt;
  const char* agent = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "User-Agent");
  std::string who = ip ? ip->to_string() : std::string("?");
  if (agent) who += " " + std::string(agent).substr(0, 200);
  std::lock_guard lock(s.mutex);
  s.client = std::move(who);
  s.last_activity = Clock::now();
  ++s.active;
}

// A request with another token: answered late, and counted.
MHD_Result wrong_token(MHD_Connection* c, State& s, std::string_view path) {
  // Browsers ask for an icon on their own; that is no guess.
  if (path == "/favicon.ico") return send_body(c, 404, "text/plain; charset=utf-8", "Not found\n");
  // The sleep holds only this connection's thread, since each connection has its own.
  std::this_thread::sleep_for(s.options.wrong_token_delay);
  {
    std::lock_guard lock(s.mutex);
    // Reaching the limit ends a running server; once the server is ending for another reason, the
    // count still rises but the reason stays.
    if (++s.wrong_tokens >= s.options.wrong_token_limit && s.ending == Ending::Running)
      s.ending = Ending::TooManyWrongTokens;
  }
  return send_body(c, 404, "text/plain; charset=utf-8", "Not found\n");
}

Reply answer_get(State& s, const Route& route) {
  const bool upload = std::holds_alternative<UploadOffer>(s.options.offer);
  switch (route.kind) {
    case RouteKind::Page: {
      // The page names its scripts below the token, which only the server knows.
      Reply page = asset("page.html");
      const std::string token = s.options.secrets.token_text();
      // Every occurrence is replaced; 9 is the length of "{{TOKEN}}".
      for (std::size_t at; (at = page.body.find("{{TOKEN}}")) != std::string::npos;)
        page.body.replace(at, 9, token);
      return page;
    }
    case RouteKind::Asset:
      // page.html is served only through the Page route, so it never goes out with the placeholder
      // still in it.
      return route.asset == "page.html" ? not_found() : asset(route.asset);
    case RouteKind::Listing:
      return upload ? upload_listing(s) : download_listing(s);
    case RouteKind::File:
    case RouteKind::Zip:
      // A server taking uploads has no files to send.
      return upload ? not_found() : download_stream(s, route);
    default:
      return not_found();
  }
}

Reply answer_post(State& s, Request& r) {
  // An over-long body gets 413 whatever its route.
  if (r.too_big) return json_reply(413, R"({"error":"too large"})");
  const bool upload = std::holds_alternative<UploadOffer>(s.options.offer);
  switch (r.route.kind) {
    case RouteKind::Done:
      return upload ? not_found() : download_done(s, r.body);
    case RouteKind::UploadNew:
      return upload ? upload_new(s, r.body) : not_found();
    case RouteKind::Finish:
      return upload ? upload_finish(s, r.body) : not_found();
    case RouteKind::UploadData:
      if (!r.upload) return not_found();
      return upload_answer(s, *r.upload, &r);
    default:
      return not_found();
  }
}

// libmicrohttpd calls this first with con_cls empty, then once for each piece of a body, then once
// more with no data. Routes other than POST are answered on the first call, and POST routes on the
// last.
MHD_Result on_request(void* cls, MHD_Connection* c, const char* url, const char* method,
                      const char*, const char* data, std::size_t* data_size, void** con_cls) {
  auto& holder = *static_cast<std::shared_ptr<State>*>(cls);
  State& s = *holder;
  auto* r = static_cast<Request*>(*con_cls);
  if (!r) {
    r = new Request{holder, {}, {}, false, nullptr, false};
    *con_cls = r;
    note_client(s, c);
    r->route = parse_route(method, url, s.options.secrets.token);
    // The token is checked before the running state, so a wrong guess is delayed and counted even
    // after the server has ended.
    if (r->route.kind == RouteKind::WrongToken) return wrong_token(c, s, url);
    if (!s.running()) return send_body(c, 404, "text/plain; charset=utf-8", "Not found\n");
    if (std::string_view(method) != "POST") return send_reply(c, holder, answer_get(s, r->route));
    if (r->route.kind == RouteKind::UploadData) {
      r->upload = std::holds_alternative<UploadOffer>(s.options.offer)
                      ? find_upload(s, r->route.index)
                      : nullptr;
      // Whether the upload accepts this request is decided once, from the offset in the path; if
      // it does not, the body's bytes are read and dropped and the request is still answered at
      // the end.
      r->upload_ok = r->upload && upload_begin(*r->upload, r, r->route.offset);
    }
    return MHD_YES;  // the body follows
  }
  if (*data_size > 0) {
    const ByteView piece(reinterpret_cast<const std::uint8_t*>(data), *data_size);
    if (r->route.kind == RouteKind::UploadData) {
      // Upload bytes are handed on as they arrive, never buffered, and each piece counts as
      // activity.
      if (r->upload_ok) upload_feed(s, *r->upload, r, piece);
      s.touch();
    } else if (r->body.size() + piece.size() > kSmallBody) {
      r->too_big = true;
    } else {
      append(r->body, piece);
    }
    *data_size = 0;
    return MHD_YES;
  }
  return send_reply(c, holder, answer_post(s, *r));
}

void on_completed(void* cls, MHD_Connection*, void** con_cls, MHD_RequestTerminationCode) {
  auto* r = static_cast<Request*>(*con_cls);
  // A request that never got a Request was never counted, so there is nothing to undo.
  if (!r) return;
  State& s = **static_cast<std::shared_ptr<State>*>(cls);
  {
    std::lock_guard lock(s.mutex);
    --s.active;
    s.last_activity = Clock::now();
  }
  delete r;
  *con_cls = nullptr;
}

// Drops libmicrohttpd's messages.
void quiet_log(void*, const char*, va_list) {}

// Bytes of the content delivered: the files' (or the ZIP's, in proportion) or the text's.
void download_progress(State& s, const DownloadOffer& o, ServerStatus& out) {
  out.total = o.total();
  std::uint64_t files = 0;
  for (std::size_t i = 0; i < o.files.size(); ++i)
    if (auto it = s.delivered.find(file_stream(i)); it != s.delivered.end()) files += it->second;
  std::uint64_t zip = 0;
  if (auto it = s.delivered.find(static_cast<std::uint64_t>(StreamId::Zip));
      it != s.delivered.end() && o.zip_size > 0)
    zip = static_cast<std::uint64_t>(static_cast<double>(it->second) / o.zip_size * out.total);
  // Files fetched one by one and the ZIP are not added together: the larger wins, capped at the
  // total.
  out.done = std::min(out.total, std::max(files, zip));
  // A text offer is complete once its listing, which carries the text, has been delivered.
  if (o.files.empty() && s.delivered.count(static_cast<std::uint64_t>(StreamId::Listing)))
    out.done = out.total;
}

}  // namespace

Result<std::unique_ptr<BrowserServer>> BrowserServer::start(fast::TcpListener listener,
                                                            ServerOptions options) {
  auto where = listener.local_addr();
  if (!where) return fail(where.error());
  std::unique_ptr<BrowserServer> server(new BrowserServer());
  server->state_ = std::make_shared<State>();
  State& s = *server->state_;
  s.options = std::move(options);
  if (auto* up = std::get_if<UploadOffer>(&s.options.offer)) {
    auto folder = UploadFolder::open(up->dest);
    if (!folder) return fail(folder.error());
    s.folder.emplace(std::move(*folder));
  }
  // The daemon's callbacks hold the state through this pointer for as long as it runs.
  auto* holder = new std::shared_ptr<State>(server->state_);
  unsigned flags =
      MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG;
  if (where->ip.v6) flags |= MHD_USE_IPv6;
  // The daemon gets a descriptor of its own for the socket and closes it when it stops; the
  // caller's listener closes the other.
  const int fd = ::dup(listener.fd());
  if (fd < 0) return fail(io_error_errno(errno));
  // At most 64 connections, 32 from one address, and 60 seconds of silence before a connection is
  // closed.
  MHD_Daemon* d = MHD_start_daemon(
      flags, 0, only_local, nullptr, on_request, holder, MHD_OPTION_LISTEN_SOCKET, fd,
      MHD_OPTION_NOTIFY_COMPLETED, on_completed, holder, MHD_OPTION_CONNECTION_LIMIT, 64u,
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, 32u, MHD_OPTION_CONNECTION_TIMEOUT, 60u,
      MHD_OPTION_EXTERNAL_LOGGER, quiet_log, nullptr, MHD_OPTION_END);
  if (!d) {
    ::close(fd);
    delete holder;
    return fail(err::Io{"browser: the web server could not start"});
  }
  server->daemon_ = d;
  server->holder_ = holder;
  return server;
}

BrowserServer::~BrowserServer() {
  stop();
}

// Calling stop again does nothing; the daemon is stopped before the holder is deleted, because its
// callbacks read the state through the holder until then.
void BrowserServer::stop() {
  if (daemon_) {
    MHD_stop_daemon(static_cast<MHD_Daemon*>(daemon_));
    daemon_ = nullptr;
    delete static_cast<std::shared_ptr<State>*>(holder_);
    holder_ = nullptr;
  }
}

ServerStatus BrowserServer::status() {
  State& s = *state_;
  ServerStatus out;
  std::vector<std::shared_ptr<Upload>> uploads;
  {
    std::lock_guard lock(s.mutex);
    // Expiry is decided only here: a running server with no request in progress and no activity
    // for options.idle becomes Expired.
    if (s.ending == Ending::Running && s.active == 0 &&
        Clock::now() - s.last_activity >= s.options.idle)
      s.ending = Ending::Expired;
    out.ending = s.ending;
    out.client = s.client;
    out.saved = s.saved;
    out.renamed = s.renamed;
    out.texts = s.texts;
    // Uploads are copied out under the state's lock and read under their own locks afterwards.
    uploads = s.uploads;
    if (auto* o = std::get_if<DownloadOffer>(&s.options.offer)) download_progress(s, *o, out);
  }
  // An upload's lock is never taken while the state's is held: a request thread takes them the
  // other way round when an upload completes.
  for (const auto& u : uploads) {
    std::lock_guard lock(u->mutex);
    out.total += u->size;
    // A finished upload counts whole; otherwise each whole message opened counts as kChunk
    // plaintext bytes, so three opened messages count as 3 * kChunk, capped at the upload's size.
    out.done += u->saved.empty()
                    ? std::min(u->size, u->opener->sealed_taken() / kSealedChunk * kChunk)
                    : u->size;
  }
  return out;
}

}  // namespace quillmere::browser
