#include "decode/decode.hpp"

#include <system_error>
#include <thread>

#include "decode/still_frames.hpp"
#include "system/threads.hpp"

namespace quillmere::desktop::decode {

Payloads read_frame(const quillmere::YFrame& frame, GridHint grid) {
  return decode_qr_from_luma_grid(frame.width, frame.height, frame.width, frame.luma, grid.columns,
                                  grid.rows);
}

std::expected<std::unique_ptr<DecodeWorker>, AppError> DecodeWorker::start() {
  return start(FrameReader());
}

std::expected<std::unique_ptr<DecodeWorker>, AppError> DecodeWorker::start(Reader reader) {
  return start(std::move(reader), false);
}

std::expected<std::unique_ptr<DecodeWorker>, AppError> DecodeWorker::start_background(
    Reader reader) {
  return start(std::move(reader), true);
}

std::expected<std::unique_ptr<DecodeWorker>, AppError> DecodeWorker::start(Reader reader,
                                                                           bool background) {
  std::unique_ptr<DecodeWorker> worker(new DecodeWorker());
  worker->jobs_ = Channel<DecodeJob>::make(1);
  worker->results_ = Channel<Payloads>::make();
  try {
    // The thread owns its ends of both channels and is never joined: it ends once the job
    // channel is closed, or once nobody takes its results any more.
    std::thread([jobs = worker->jobs_, results = worker->results_, reader = std::move(reader),
                 background] {
      if (background) system::lower_this_thread_priority();
      while (auto job = jobs->recv()) {
        if (results->closed()) return;  // dropped: a job still queued is not worth reading
        Payloads found;
        try {
          found = reader(job->frame, job->grid);
        } catch (const std::exception&) {
          // A frame that cannot be read (out of memory) simply yields nothing.
        }
        if (!results->try_send(std::move(found))) return;
      }
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(AppError(AppError::Kind::Camera, e.code().message()));
  }
  return worker;
}

DecodeWorker::~DecodeWorker() {
  jobs_->close();
  results_->close();
}

bool DecodeWorker::offer(quillmere::YFrame frame, GridHint grid_hint) {
  return jobs_->try_send(DecodeJob{std::move(frame), grid_hint});
}

std::vector<Payloads> DecodeWorker::results() {
  std::vector<Payloads> out;
  while (auto r = results_->try_recv()) out.push_back(std::move(*r));
  return out;
}

}  // namespace quillmere::desktop::decode
