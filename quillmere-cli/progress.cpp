// The one-line progress bar of long steps, with the rate and the time left.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "commands.hpp"
#include "quillmere/format.hpp"

namespace quillmere::cli {

namespace {

constexpr int kWidth = 30;
// Before this much time has passed a rate says nothing yet.
constexpr double kSettle = 0.25;

// Sizes in the one unit every size the command line prints is in, the application's: powers of
// 1024 written B, KB, MB and GB (format_bytes). What is done is written in the unit of the whole,
// so that the two read together: "5.0 / 29.0 MB".
std::string sizes_done(std::uint64_t done, std::uint64_t total) {
  const std::string whole = format_bytes(total);
  const std::string unit = whole.substr(whole.rfind(' ') + 1);
  const int shift = unit == "B" ? 0 : unit == "KB" ? 10 : unit == "MB" ? 20 : 30;
  const int decimals = shift == 0 ? 0 : shift == 30 ? 2 : 1;
  return fmt::format("{:.{}f} / {}", std::ldexp(static_cast<double>(done), -shift), decimals,
                     whole);
}

}  // namespace

std::string duration_words(double seconds) {
  const auto s = static_cast<long long>(std::llround(std::max(seconds, 0.0)));
  if (s < 60) return fmt::format("{} s", s);
  if (s < 3600) return fmt::format("{} min {} s", s / 60, s % 60);
  return fmt::format("{} h {} min", s / 3600, s % 3600 / 60);
}

std::string progress_line(std::string_view label, std::uint64_t done, std::uint64_t total,
                          std::uint64_t moved, double elapsed, ProgressUnit unit) {
  const double f = total ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
  std::string bar(static_cast<std::size_t>(f * kWidth), '#');
  bar.resize(kWidth, '.');
  const bool bytes = unit == ProgressUnit::Bytes;
  std::string line = fmt::format("{} [{}] {:3d}%  {}", label, bar, static_cast<int>(f * 100),
                                 bytes ? sizes_done(done, total)
                                       : fmt::format("{} / {} frames", done, total));
  if (elapsed < kSettle || moved == 0) return line;
  const double rate = static_cast<double>(moved) / elapsed;
  line += bytes ? "  " + format_bytes(static_cast<std::uint64_t>(rate)) + "/s"
                : fmt::format("  {:.0f} frames/s", rate);
  if (done >= total) return line + "  in " + duration_words(elapsed);
  return line + "  " + duration_words(static_cast<double>(total - done) / rate) + " left";
}

ProgressBar::ProgressBar(std::string label, ProgressUnit unit)
    : label_(std::move(label)), unit_(unit) {}

ProgressBar::~ProgressBar() {
  finish();
}

void ProgressBar::update(std::uint64_t done, std::uint64_t total) {
  const auto now = std::chrono::steady_clock::now();
  if (done < total && shown_ && now - last_ < std::chrono::milliseconds(100)) return;
  if (!started_) {
    // The clock starts with the first report, not with the waiting before it; what had moved by
    // then is not part of the rate.
    start_ = now;
    base_ = done;
    started_ = true;
  }
  last_ = now;
  shown_ = true;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  std::string line = progress_line(label_, done, total, done - base_, elapsed, unit_);
  // The line can shrink (less time left): blank out what the longer one left behind.
  const std::size_t len = line.size();
  if (len < drawn_) line.append(drawn_ - len, ' ');
  drawn_ = len;
  std::fprintf(stderr, "\r%s", line.c_str());
  std::fflush(stderr);
}

void ProgressBar::finish() {
  if (shown_) std::fputc('\n', stderr);
  shown_ = false;
  drawn_ = 0;
}

}  // namespace quillmere::cli
