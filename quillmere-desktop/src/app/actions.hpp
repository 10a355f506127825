#pragma once
// What the user asked for in a frame. Screens draw from the state and return these; the
// application applies them after drawing, in order. Drawing itself writes nothing but the text
// fields bound to the state (`Fields`).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "settings.hpp"

namespace quillmere::desktop {

namespace act {
// Navigation.
struct GoBack {};
struct GoHome {};
struct OpenSend {};
struct OpenReceive {};
struct OpenSettings {};
struct OpenHelp {
  std::optional<std::string> topic;
};
struct HelpShown {};  // the help screen scrolled to its topic
// Sending.
struct PickFiles {};
struct PickFolder {};
struct PasteFromClipboard {};
struct ConfirmPaste {};
struct SetSpeed {
  std::string key;
};
struct SetProtect {
  bool on = false;
};
struct ToggleSealPasswordShown {};
struct PhotoChoice {
  std::optional<std::uint8_t> size, quality;  // a new choice: stored and shrunk again
  bool remember = false;                      // the box as it now stands
  bool use = false;                           // "Use smaller"
  bool keep = false;                          // "Keep original" / "Send the original"
};
struct StartCodes {};
struct CodesDrawn {
  float module_px = 0;  // physical pixels per module as drawn
};
struct FinishCodes {};
struct StartPaper {};
struct StartFastSend {};
struct ShowCodesInstead {};
struct SetWatchReplies {  // the codes screen's "Watch for the other screen's answer"
  bool on = false;
};
// Receiving.
struct ToggleDetails {};
struct AcceptIncoming {};
struct DeclineIncoming {};
struct Unseal {};
struct ToggleUnlockPasswordShown {};
// The history and the review screen.
struct SetFilter {
  std::uint8_t filter = 0;
};
struct OpenRecent {
  std::size_t index = 0;
};
struct Resend {
  std::size_t index = 0;  // of the history
};
struct ResendShown {};  // the item on the review screen
struct CopyText {
  std::string text;
};
struct CopyShown {};
struct SaveShown {};
struct RemoveShown {};  // from the history, then home
struct OpenPath {
  std::filesystem::path path;
};
struct Reveal {
  std::filesystem::path path;
};
// Settings.
struct SettingsChanged {};
struct PickSaveFolder {};  // "Save received files to": Change…
struct ClearHistory {};
struct OpenWeb {
  std::string url;
};
struct StartBrowserSend {};    // "Send to a phone or browser"
struct StartBrowserReceive {};  // "Receive from a phone or browser"
struct StopBrowser {};
}  // namespace act

using UiAction =
    std::variant<act::GoBack, act::GoHome, act::OpenSend, act::OpenReceive, act::OpenSettings,
                 act::OpenHelp, act::HelpShown, act::PickFiles, act::PickFolder,
                 act::PasteFromClipboard, act::ConfirmPaste, act::SetSpeed, act::SetProtect,
                 act::ToggleSealPasswordShown, act::PhotoChoice, act::StartCodes, act::CodesDrawn,
                 act::FinishCodes, act::StartPaper, act::StartFastSend, act::ShowCodesInstead,
                 act::ToggleDetails, act::AcceptIncoming, act::DeclineIncoming, act::Unseal,
                 act::ToggleUnlockPasswordShown, act::SetFilter, act::OpenRecent, act::Resend,
                 act::ResendShown, act::CopyText, act::CopyShown, act::SaveShown, act::RemoveShown,
                 act::OpenPath, act::Reveal, act::SettingsChanged, act::PickSaveFolder,
                 act::ClearHistory, act::OpenWeb, act::SetWatchReplies, act::StartBrowserSend,
                 act::StartBrowserReceive, act::StopBrowser>;
using Actions = std::vector<UiAction>;

// The text fields and the settings form a screen edits in place while it is drawn: the one
// write drawing makes. Everything else a screen reads as const.
struct Fields {
  std::string& paste_text;
  std::string& seal_password;
  std::string& unlock_password;
  std::string& pin_input;
  Settings& settings;
  std::vector<std::string>& help_open;
};

}  // namespace quillmere::desktop
