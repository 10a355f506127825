/*
 * Draws and words the progress of long reading work. The line helpers build texts from byte and
 * file counts, and progress_bar draws a track with a filled fraction and notes its rect.
 * draw_reading stacks a title, the bar and the reading line, and takes all of them from one
 * ReadingState.
 */
#include "ui/progress.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "ui/format.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace quillmere::desktop::ui {
namespace {

// Cap on the bar's width; a narrower `width` is used as given.
constexpr float kBarWidth = 420;
constexpr ImU32 kTrack = IM_COL32(30, 36, 46, 255);

}  // namespace

std::string reading_line(const ReadingState& r) {
  const ReadProgress& p = r.progress;
  std::string line = fmt::format("{} / {} files  ·  {} of {}", p.files_done, p.files_total,
                                 format_bytes(p.bytes_done), format_bytes(p.bytes_total));
  // The time is appended only when reading_secs_left gives a value.
  if (auto left = reading_secs_left(r)) line += fmt::format("  ·  {} left", format_eta(*left));
  return line;
}

std::string waiting_line(std::uint64_t read, std::uint64_t total) {
  return fmt::format("Waiting for the sender to read its files: {} of {}", format_bytes(read),
                     format_bytes(total));
}

void progress_bar(std::string_view id, std::uint64_t done, std::uint64_t total, float width) {
  const float w = std::min(width, kBarWidth);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(p, ImVec2(p.x + w, p.y + 10), kTrack, 5);
  // A zero total shows an empty bar, and done beyond total fills it. For example, 3 of 4 fills
  // 0.75 of the width.
  const float f =
      total == 0 ? 0.0f : std::min(1.0f, static_cast<float>(done) / static_cast<float>(total));
  // Nothing is drawn at zero, so no rounded sliver shows on an empty bar.
  if (f > 0) dl->AddRectFilled(p, ImVec2(p.x + w * f, p.y + 10), color::accent, 5);
  note_rect(id, p, ImVec2(p.x + w, p.y + 10));
  // Reserves the bar's size, because the draw-list shapes take up no layout space.
  ImGui::Dummy(ImVec2(w, 10));
}

void draw_reading(const ReadingState& r, float width) {
  label("Preparing…", type::body, color::text_secondary);
  space(4);
  progress_bar("reading-progress", r.progress.bytes_done, r.progress.bytes_total, width);
  space(4);
  label(reading_line(r), type::small, color::text_secondary);
  note_rect("reading-line", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

}  // namespace quillmere::desktop::ui
