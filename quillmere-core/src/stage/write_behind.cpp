// Starting the disk's writing of each range as it is written, and waiting for the oldest.

#include "write_behind.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace quillmere {

void WriteBehind::written(const std::shared_ptr<stage_paths::Fd>& file, std::uint64_t from,
                          std::uint64_t to) {
  if (to <= from) return;
  // Failures here are only lost speed: the flush before the marker reports any write error.
  (void)::sync_file_range(file->get(), static_cast<off_t>(from), static_cast<off_t>(to - from),
                          SYNC_FILE_RANGE_WRITE);
  ranges_.push_back(Range{file, from, to - from});
  pending_ += to - from;
  while ((pending_ > kBehind || ranges_.size() > kMaxRanges) && !ranges_.empty()) {
    const Range& r = ranges_.front();
    (void)::sync_file_range(
        r.file->get(), static_cast<off_t>(r.from), static_cast<off_t>(r.len),
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    pending_ -= r.len;
    ranges_.pop_front();
  }
}

void WriteBehind::small_written(int folder, std::uint64_t bytes) {
  small_ += bytes;
  if (small_ < kSmallBehind) return;
  small_ = 0;
  (void)::syncfs(folder);
}

}  // namespace quillmere
