/*
 * Loads one system sans-serif face, found through fontconfig, into the ImGui atlas at eleven fixed
 * point sizes, and maps any requested size to the nearest loaded one. Until load_fonts has filled
 * a slot, font falls back to ImGui's current font for sizes that map to it. Glyphs are rasterised
 * at physical pixels and scaled back by FontGlobalScale, so text keeps its point size while using
 * every device pixel.
 */
#include <fontconfig/fontconfig.h>
#include <imgui.h>
#include <imgui_freetype.h>

#include <array>
#include <cmath>
#include <string>

#include "ui/theme.hpp"

namespace quillmere::desktop::ui {
namespace {

// font() picks the nearest entry from this list, so adding a size needs no other change.
constexpr std::array kSizes = {12.f, 13.f, 14.f, 15.f, 16.f, 17.f, 18.f, 20.f, 22.f, 26.f, 56.f};
std::array<ImFont*, kSizes.size()> g_fonts{};

// Characters the interface writes beyond Latin-1.
constexpr const char* kExtraGlyphs = "…·−↗↙•–—‘’“”";

std::string find_sans_file() {
  std::string path;
  if (!FcInit()) return path;
  // Substitution turns the generic name into an installed family, following the user's fontconfig
  // settings.
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
  if (!pattern) return path;
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
    FcChar8* file = nullptr;
    // The string belongs to match, so it is copied into path before match is destroyed.
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
      path = reinterpret_cast<const char*>(file);
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return path;
}

}  // namespace

Status load_fonts(float pixels_per_point) {
  const std::string file = find_sans_file();
  if (file.empty()) return fail(err::Io{"no sans-serif font found through fontconfig"});

  ImGuiIO& io = ImGui::GetIO();
  // Clearing first lets a repeated call replace the previous set of fonts instead of adding to it.
  io.Fonts->Clear();
  io.Fonts->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();

  // The ranges must outlive the atlas build.
  static ImVector<ImWchar> ranges;
  ranges.clear();
  ImFontGlyphRangesBuilder builder;
  builder.AddRanges(io.Fonts->GetGlyphRangesDefault());
  builder.AddText(kExtraGlyphs);
  builder.BuildRanges(&ranges);

  // A non-positive scale is treated as 1.
  const float scale = pixels_per_point > 0 ? pixels_per_point : 1.0f;
  for (std::size_t i = 0; i < kSizes.size(); ++i) {
    ImFontConfig cfg;
    cfg.OversampleH = 1;  // FreeType hints at the exact size; no oversampling needed
    cfg.OversampleV = 1;
    cfg.PixelSnapH = true;
    // Rasterise at physical size; the global scale brings it back to points.
    g_fonts[i] = io.Fonts->AddFontFromFileTTF(file.c_str(), std::round(kSizes[i] * scale), &cfg,
                                              ranges.Data);
    if (!g_fonts[i]) return fail(err::Io{"cannot load font " + file});
  }
  io.FontGlobalScale = 1.0f / scale;
  io.FontDefault = font(type::subtitle);
  if (!io.Fonts->Build()) return fail(err::Io{"cannot build the font atlas"});
  return {};
}

// Only a strictly closer entry replaces best, so ties keep the smaller size: 19 is as close to 18
// as to 20 and gets 18.
ImFont* font(float size) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < kSizes.size(); ++i)
    if (std::fabs(kSizes[i] - size) < std::fabs(kSizes[best] - size)) best = i;
  return g_fonts[best] ? g_fonts[best] : ImGui::GetFont();
}

}  // namespace quillmere::desktop::ui
