#pragma once
// Handing what was written to the disk while more arrives. The flush before a staging folder's
// marker then finds little left, and no more than kBehind bytes are ever waiting for the disk:
// a receiver on a slow disk runs at the disk's pace instead of leaving seconds of writing for
// the end, when its sender is waiting for the receipt.

#include <cstdint>
#include <deque>
#include <memory>

#include "paths.hpp"

namespace quillmere {

class WriteBehind {
 public:
  static constexpr std::uint64_t kStep = std::uint64_t{8} << 20;     // handed over at a time
  static constexpr std::uint64_t kBehind = std::uint64_t{32} << 20;  // waiting at most
  // Ranges waiting at most: each holds its file open.
  static constexpr std::size_t kMaxRanges = 64;
  // Files smaller than this are not followed one by one (thousands of small files would cost
  // two more calls each); once this many of their bytes are written, the file system is
  // flushed instead.
  static constexpr std::uint64_t kSmall = std::uint64_t{64} << 10;
  static constexpr std::uint64_t kSmallBehind = std::uint64_t{64} << 20;

  // Bytes [from, to) of `file` were just written: their writing starts now, and the oldest
  // ranges still waiting are waited for until at most kBehind bytes and kMaxRanges ranges are.
  void written(const std::shared_ptr<stage_paths::Fd>& file, std::uint64_t from, std::uint64_t to);
  // A small file of `bytes` was written in the folder open as `folder`.
  void small_written(int folder, std::uint64_t bytes);
  // Forgets every range (their files are flushed as a whole later).
  void clear() { ranges_.clear(), pending_ = small_ = 0; }

 private:
  struct Range {
    std::shared_ptr<stage_paths::Fd> file;  // kept open until its range is written
    std::uint64_t from = 0, len = 0;
  };
  std::deque<Range> ranges_;
  std::uint64_t pending_ = 0;
  std::uint64_t small_ = 0;
};

}  // namespace quillmere
