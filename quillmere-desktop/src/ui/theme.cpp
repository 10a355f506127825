/*
 * Applies the palette from the theme header to the toolkit's style. It first loads the toolkit's
 * dark defaults, so any colour slot not set here keeps its dark value. It then overrides the slots
 * the screens use and sets border widths, rounding, spacing and padding.
 */
#include "ui/theme.hpp"

namespace quillmere::desktop::ui {
namespace {
// Converts a packed colour to the float RGBA form that the style's colour table stores.
ImVec4 v(ImU32 c) {
  return ImGui::ColorConvertU32ToFloat4(c);
}
}  // namespace

void apply_theme(ImGuiStyle& style) {
  ImGui::StyleColorsDark(&style);
  auto* c = style.Colors;
  c[ImGuiCol_WindowBg] = v(color::panel);
  // Child regions and scrollbar tracks are fully transparent, so the panel colour behind them
  // shows through.
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_PopupBg] = v(color::card);
  c[ImGuiCol_Border] = v(color::border);
  c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_Text] = v(color::text);
  c[ImGuiCol_TextDisabled] = v(color::text_secondary);
  c[ImGuiCol_FrameBg] = v(color::hover);
  c[ImGuiCol_FrameBgHovered] = v(color::widget_hover);
  c[ImGuiCol_FrameBgActive] = v(color::widget_active);
  c[ImGuiCol_Button] = v(color::hover);
  c[ImGuiCol_ButtonHovered] = v(color::widget_hover);
  c[ImGuiCol_ButtonActive] = v(color::widget_active);
  c[ImGuiCol_Header] = v(color::hover);
  c[ImGuiCol_HeaderHovered] = v(color::widget_hover);
  c[ImGuiCol_HeaderActive] = v(color::widget_active);
  c[ImGuiCol_CheckMark] = v(color::accent);
  c[ImGuiCol_SliderGrab] = v(color::accent);
  c[ImGuiCol_SliderGrabActive] = v(color::accent_hover);
  c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ScrollbarGrab] = v(color::hover);
  c[ImGuiCol_ScrollbarGrabHovered] = v(color::widget_hover);
  c[ImGuiCol_ScrollbarGrabActive] = v(color::widget_active);
  c[ImGuiCol_Separator] = v(color::border);
  // Selected text: the accent, translucent so the glyphs stay readable on top of it.
  ImVec4 sel = v(color::accent);
  sel.w = 0.35f;
  c[ImGuiCol_TextSelectedBg] = sel;
  c[ImGuiCol_NavHighlight] = v(color::accent);

  style.WindowBorderSize = 0;
  style.PopupBorderSize = 1;
  style.ChildBorderSize = 0;
  style.FrameBorderSize = 0;
  style.WindowRounding = 12;
  style.PopupRounding = 12;
  style.FrameRounding = 12;
  style.GrabRounding = 12;
  style.ScrollbarRounding = 12;
  style.ItemSpacing = ImVec2(14, 12);
  style.FramePadding = ImVec2(18, 14);
  // With zero window padding, every inset comes from the widgets and layout helpers; for example,
  // `section` offsets its own content by 18 and 14 points.
  style.WindowPadding = ImVec2(0, 0);
}

}  // namespace quillmere::desktop::ui
