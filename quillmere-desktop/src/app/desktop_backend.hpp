#pragma once
// The real backend of the desktop application. Its member functions are spread over the files
// of the flows they serve: the send path, the history and the desktop services (backend.cpp),
// receiving (backend_receive.cpp), Wi-Fi (backend_fast.cpp) and a phone or browser
// (backend_browser.cpp).

#include "app/backend.hpp"

namespace quillmere::desktop {

// Not final: tests replace a desktop service (a picker) and keep the rest.
class DesktopBackend : public Backend {
 public:
  // Sending (backend.cpp).
  void spawn_pack(PackJob job, UiSender tx) override;
  void spawn_paste(std::string text, PayloadKind kind, bool raised_cap, UiSender tx) override;
  void spawn_seal(Bytes pack, std::string password, bool for_paper, UiSender tx) override;
  void spawn_paper(PaperJob job, UiSender tx) override;
  void spawn_shrink(photo::ShrinkJob job, UiSender tx) override;

  // Receiving (backend_receive.cpp).
  std::unique_ptr<camera::CameraFeed> start_camera() override;
  std::unique_ptr<decode::DecodeWorker> start_reader() override;
  std::unique_ptr<ReplyWatch> start_reply_watch() override;
  std::optional<Ticket> parse_ticket(std::string_view text) override;
  bool is_sealed(ByteView bytes) override;
  void spawn_unseal(Bytes sealed, std::string password, UiSender tx) override;
  std::expected<ReviewState, std::string> record_received(const Bytes& bytes, Method method,
                                                          bool protected_) override;

  // Wi-Fi (backend_fast.cpp).
  std::unique_ptr<Discovery> start_discovery(const Settings& settings) override;
  std::string new_pin() override;
  std::expected<FastListen, std::string> listen_fast() override;
  void spawn_fast_send(::quillmere::fast::TcpListener listener, std::string pin,
                       std::shared_ptr<const Bytes> pack, ::quillmere::fast::CancelFlag cancel,
                       UiSender tx) override;
  void spawn_fast_send_streamed(::quillmere::fast::TcpListener listener, std::string pin,
                                SharedStreamed streamed, std::string title,
                                ::quillmere::fast::CancelFlag cancel, UiSender tx) override;
  void spawn_fetch(Peer peer, std::string pin, std::filesystem::path save_to, UiSender tx) override;

  // A phone or browser (backend_browser.cpp).
  void spawn_browser_send(::quillmere::fast::TcpListener listener, BrowserSendJob job,
                          UiSender tx) override;
  std::expected<BrowserLink, std::string> start_browser_receive(
      ::quillmere::fast::TcpListener listener, const std::filesystem::path& dest,
      const std::string& device_name) override;
  void spawn_browser_arrival(BrowserArrival arrival, UiSender tx) override;
  void record_streamed_send(SharedStreamed streamed, std::string fingerprint, std::string title,
                            UiSender tx) override;

  // History and desktop services (backend.cpp).
  std::vector<RecentItem> load_recent() override;
  void record_sent(const Pack& pack, const std::string& title, Method method, bool sealed) override;
  void open_path(const std::filesystem::path& path) override;
  void reveal(const std::filesystem::path& path) override;
  void open_web(const std::string& url) override;
  std::optional<std::filesystem::path> pick_folder() override;
  std::vector<std::filesystem::path> pick_files() override;
  std::optional<std::string> clipboard_text() override;
  bool set_clipboard_text(const std::string& text) override;  // backend_receive.cpp
};

}  // namespace quillmere::desktop
