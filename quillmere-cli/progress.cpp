// The one-line progress bar of long steps, with the rate and the time left.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "commands.hpp"

namespace quillmere::cli {

namespace {

constexpr int kWidth = 30;
// Before this much time has passed a rate says nothing yet.
constexpr double kSettle = 0.25;

std::string amount(double value, ProgressUnit unit) {
  if (unit == ProgressUnit::Bytes) return fmt::format("{:.1f}", value / 1048576.0);
  return fmt::format("{:.0f}", value);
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
  const char* name = unit == ProgressUnit::Bytes ? "MiB" : "frames";
  std::string line = fmt::format("{} [{}] {:3d}%  {} / {} {}", label, bar,
                                 static_cast<int>(f * 100), amount(static_cast<double>(done), unit),
                                 amount(static_cast<double>(total), unit), name);
  if (elapsed < kSettle || moved == 0) return line;
  const double rate = static_cast<double>(moved) / elapsed;
  line += fmt::format("  {} {}/s", amount(rate, unit), name);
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
