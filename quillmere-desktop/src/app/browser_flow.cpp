// A phone or any browser in the application: the offer of the content to send, the upload page
// to receive from, what the server reports while the other device moves bytes, and the end.

#include "app/browser_flow.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/app.hpp"
#include "app/app_internal.hpp"
#include "quillmere/browser/link.hpp"
#include "quillmere/text.hpp"

namespace quillmere::desktop {

namespace browser = ::quillmere::browser;

// Runs the flow in which a phone or any browser gets content from this desktop or uploads to it
// through a link served on this Wi-Fi. Each start opens a listener, resets the shared BrowserFlow
// state and hands the listener to the backend. A send is answered later by BrowserReading and
// BrowserReady messages tagged with start_id, while a receive gets its link at once. Each frame
// poll_browser copies the server status into browser.last, and once that status reports an ending,
// end_browser chooses the notice and the screen. A receive that got files stops its server and
// keeps them on a worker, which finishes with BrowserArrived.
std::string device_of_client(std::string_view client) {
  const auto has = [&](std::string_view s) { return client.find(s) != std::string_view::npos; };
  // Order matters: an iPad's Safari may call itself a Macintosh, Android browsers say Linux.
  if (has("iPhone")) return "an iPhone";
  if (has("iPad")) return "an iPad";
  if (has("Android")) return has("Mobile") ? "an Android phone" : "an Android tablet";
  if (has("CrOS")) return "a Chromebook";
  if (has("Macintosh") || has("Mac OS X")) return "a Mac";
  if (has("Windows")) return "a Windows computer";
  if (has("Linux")) return "a Linux computer";
  return "a browser";
}

void QuillmereApp::start_browser_send() {
  // If a password is set, the send stops here: no listener opens and the screen stays as it is.
  if (send.protect) {
    status = Notice::neutral(
        "The link already encrypts the content. Turn off the password to send to a browser.");
    return;
  }
  const SharedPack offered = fast_offer_pack();
  // With neither an in-memory pack nor a streamed selection there is nothing to offer, and no
  // notice is set.
  if (!offered && !send.streamed) return;
  auto listen = listen_on_wifi();
  if (!listen) return;
  // reset increments start_id, so answers to any earlier start are dropped by the handlers below.
  browser.reset();
  browser.preparing = true;
  // Each start gets a fresh stop flag, because reset has set the old one. The job holds this flag
  // so that a later reset can stop its reading.
  browser.stop_reading = std::make_shared<std::atomic<bool>>(false);
  BrowserSendJob job;
  job.id = browser.start_id;
  job.pack = offered;
  // The streamed selection is passed only when there is no pack; if both exist, the pack is
  // offered.
  if (!offered) job.streamed = send.streamed;
  job.device_name = settings.device_name;
  job.stop = browser.stop_reading;
  backend_->spawn_browser_send(std::move(listen->listener), std::move(job), tx);
  status.clear();
  screen = Screen::BrowserSend;
}

void QuillmereApp::start_browser_receive() {
  auto listen = listen_on_wifi();
  if (!listen) return;
  stop_receive();  // the camera lets go while the page is shown
  browser.reset();
  browser.receiving = true;
  browser.dest = save_received_dir(settings);
  auto link = backend_->start_browser_receive(std::move(listen->listener), browser.dest,
                                              settings.device_name);
  // On failure, reset clears the receiving state and the receive screen reopens before the error
  // is shown.
  if (!link) {
    browser.reset();
    open_receive();
    status = Notice::error(std::move(link.error()));
    return;
  }
  show_browser_link(std::move(*link));
  status.clear();
  screen = Screen::BrowserReceive;
}

void QuillmereApp::show_browser_link(BrowserLink link) {
  browser.code_texture.reset();
  // If the URL gives no matrix, the link is still kept but no code is drawn.
  if (auto m = browser::link_qr_matrix(link.url))
    browser.code_texture = upload("browser-link", raster_qr_matrix(*m, kBrowserModulePx), true);
  browser.link = std::move(link);
}

void QuillmereApp::stop_browser() {
  // These values are read before reset, which clears receiving, last and dest.
  const bool receiving = browser.receiving;
  const std::size_t arrived = browser.last.saved.size();
  const std::filesystem::path dest = browser.dest;
  browser.reset();
  if (receiving) {
    open_receive();
    // Complete uploads stay where they landed; unfinished ones are gone with the page.
    if (arrived > 0)
      status = Notice::neutral(fmt::format("Stopped. {} {} that arrived {} in {}.", arrived,
                                           arrived == 1 ? "file" : "files",
                                           arrived == 1 ? "is" : "are", lossy_utf8(dest.native())));
    return;
  }
  screen = send.has_content() ? Screen::Preflight : Screen::Home;
}

void QuillmereApp::poll_browser(std::chrono::steady_clock::time_point now) {
  // Polling waits for a link and stops while the arrival is recorded, since the server has been
  // stopped by then.
  if (!browser.link || !browser.link->session || browser.recording) return;
  browser::ServerStatus st = browser.link->session->status();
  // The first status that shows bytes moving fixes the start. For example, a first report of 300
  // bytes done sets moved_at_start to 300, so only later bytes count toward the rate.
  if (st.done > 0 && !browser.moving_since) {
    browser.moving_since = now;
    browser.moved_at_start = st.done;  // the rate counts what moves from here
  }
  browser.last = std::move(st);
  if (browser.last.ending != browser::Ending::Running) end_browser();
}

std::optional<BrowserPace> browser_pace(const BrowserFlow& b,
                                        std::chrono::steady_clock::time_point now) {
  if (!b.moving_since || b.last.total == 0) return std::nullopt;
  const double elapsed = std::chrono::duration<double>(now - *b.moving_since).count();
  // min keeps the subtraction from wrapping if done ever reports less than the start.
  const std::uint64_t moved = b.last.done - std::min(b.last.done, b.moved_at_start);
  // This also guarantees rate is above zero for the division below.
  if (elapsed < 1.0 || moved == 0) return std::nullopt;
  // Example: 5 seconds in, with done at 3000, a start of 500 and a total of 10000, moved is 2500
  // and the rate is 500 bytes per second. That leaves 7000 bytes, or 14 seconds.
  const double rate = static_cast<double>(moved) / elapsed;
  const std::uint64_t left = b.last.total > b.last.done ? b.last.total - b.last.done : 0;
  return BrowserPace{rate, static_cast<float>(static_cast<double>(left) / rate)};
}

void QuillmereApp::end_browser() {
  // This is a copy because stop_browser and reset clear browser.last.
  const browser::ServerStatus st = browser.last;
  switch (st.ending) {
    case browser::Ending::Running:
      return;
    case browser::Ending::Received:
      if (browser.receiving) {
        // A receive that ended with no saved files is handled like a stop, followed by its own
        // notice.
        if (st.saved.empty()) {
          stop_browser();
          status = Notice::neutral("The other device sent nothing.");
          return;
        }
        // The page is done: its server stops, and what arrived is kept on a worker.
        browser.link->session->stop();
        // While recording is set, poll_browser skips, and only BrowserArrived finishes the flow.
        browser.recording = true;
        backend_->spawn_browser_arrival(BrowserArrival{browser.dest, st.saved, st.texts}, tx);
        return;
      }
      // A streamed send is recorded by the backend from its files, using the link's fingerprint; a
      // pack send is recorded here.
      if (send.streamed)
        backend_->record_streamed_send(send.streamed, browser.link->fingerprint,
                                       send.preflight ? send.preflight->title : std::string(), tx);
      else
        record_sent(Method::Fast, false);
      go_home();
      status = Notice::success("Received on the other device.");
      return;
    case browser::Ending::Expired:
      stop_browser();
      status = Notice::neutral("The link expired: it was not used for 15 minutes.");
      return;
    case browser::Ending::TooManyWrongTokens:
      stop_browser();
      status = Notice::error("Too many requests with a wrong link: the link was stopped.");
      return;
  }
}

void QuillmereApp::handle_msg(msg::BrowserReading m) {
  // Progress is ignored if it belongs to an older start or arrives once preparing has ended.
  if (m.id != browser.start_id || !browser.preparing) return;
  browser.reading = std::pair{m.read, m.total};
}

void QuillmereApp::handle_msg(msg::BrowserReady m) {
  if (m.id != browser.start_id || !browser.preparing) {
    // The user left before the offer was made: it never serves.
    if (m.result && m.result->session) m.result->session->stop();
    return;
  }
  browser.preparing = false;
  browser.reading.reset();
  // On error the flow resets and returns to preflight or home with the reason shown.
  if (!m.result) {
    browser.reset();
    screen = send.has_content() ? Screen::Preflight : Screen::Home;
    status = Notice::error(fmt::format("Could not offer it to a browser: {}", m.result.error()));
    return;
  }
  show_browser_link(std::move(*m.result));
}

void QuillmereApp::handle_msg(msg::BrowserArrived m) {
  // Only an arrival the flow is still waiting for counts; a stop in between has cleared recording.
  if (!browser.recording) return;
  browser.reset();
  // An uploaded text comes back as a pack and opens through the usual review path.
  if (m.text_pack) {
    open_review(std::move(*m.text_pack), Method::Fast);
    return;
  }
  if (!m.kept) {
    open_receive();
    status = Notice::error(fmt::format("Could not keep what arrived: {}", m.kept.error()));
    return;
  }
  // The worker has already kept the files, so the history is reloaded and the review shows its
  // state with its texture cleared.
  history.items = backend_->load_recent();
  review.shown = std::move(*m.kept);
  review.texture.reset();
  status.clear();
  screen = Screen::Review;
}

void QuillmereApp::handle_msg(msg::HistoryChanged) {
  history.items = backend_->load_recent();
}

}  // namespace quillmere::desktop
