#pragma once
// The one dark theme: palette, type scale, fonts and the toolkit style values.

#include <imgui.h>

#include <cstdint>
#include <string>

#include "quillmere/error.hpp"

namespace quillmere::desktop::ui {

// Opaque sRGB colour from #RRGGBB.
constexpr ImU32 rgb(std::uint32_t hex) {
  return IM_COL32((hex >> 16) & 0xFF, (hex >> 8) & 0xFF, hex & 0xFF, 0xFF);
}
// Translucent colour given premultiplied bytes (the toolkit blends straight alpha).
constexpr ImU32 premul(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  const auto un = [a](std::uint32_t c) { return a == 0 ? 0u : (c * 255 + a / 2) / a; };
  return IM_COL32(un(r), un(g), un(b), a);
}

namespace color {
constexpr ImU32 panel = rgb(0x0B0F14);
constexpr ImU32 card = rgb(0x141B23);
constexpr ImU32 hover = rgb(0x1E242E);
constexpr ImU32 widget_hover = rgb(0x28303E);
constexpr ImU32 widget_active = rgb(0x303A4A);
constexpr ImU32 border = rgb(0x303846);
constexpr ImU32 border_disabled = rgb(0x242830);
constexpr ImU32 accent = rgb(0xC8F542);
constexpr ImU32 accent_hover = rgb(0xD6FA6E);
constexpr ImU32 primary_disabled = rgb(0x46484C);
constexpr ImU32 text = rgb(0xF4F7FA);
constexpr ImU32 text_secondary = rgb(0x9AA3B2);
constexpr ImU32 text_disabled = rgb(0x5A606C);
constexpr ImU32 on_accent = rgb(0x12141A);
constexpr ImU32 on_accent_secondary = rgb(0x3D4450);
constexpr ImU32 disabled_title = rgb(0x1E2024);
constexpr ImU32 disabled_subtitle = rgb(0x282A2E);
constexpr ImU32 deepest = rgb(0x080A0E);
constexpr ImU32 icon_backdrop = rgb(0x182438);
constexpr ImU32 warning = rgb(0xF5B942);
constexpr ImU32 saved = rgb(0x5EE0A0);
constexpr ImU32 error_text = rgb(0xF07171);
constexpr ImU32 error_fill = rgb(0x3E181C);
}  // namespace color

// Type scale in points.
namespace type {
constexpr float heading = 26, home_title = 26, tile_title = 22, wordmark = 22, primary_title = 20,
                strip = 18, secondary_label = 17, codes_button = 16, subtitle = 15,
                toggle_title = 15, chip = 15, segment = 15, home_subtitle = 14, help_mark = 14,
                body = 14, small = 13, tile_subtitle = 13, section_title = 12, segment_sub = 12;
}  // namespace type

// Loads the sans-serif font at every size of the type scale into the atlas, rasterised for the
// given pixels per point. Fails when no font file is found.
Status load_fonts(float pixels_per_point);
// The font closest to a size in points (the atlas holds every size of the scale).
ImFont* font(float size);

// Sets the theme's style values; called at start and at the start of every frame's drawing.
void apply_theme(ImGuiStyle& style);

}  // namespace quillmere::desktop::ui
