#include "picture_work.h"

#include <sys/resource.h>
#include <unistd.h>

#include <system_error>
#include <utility>

namespace {

using Step = imaging::PictureRead::Step;

// The caller's label call is the invocation's critical path. Nice 19 lets the caller's thread
// take the core at once whenever it has work (a CPU-bound worker at nice 0 doubled the
// caller's CPU bursts on a shared core, at 19 they ran within 2 % of alone), while the worker
// still has the core to itself whenever the caller waits on the network. SCHED_IDLE protects
// the caller no better and lets any other busy process on the machine starve the worker. On
// Linux the nice value belongs to the thread (setpriority(2)). Failing to lower it changes
// only the timing, so the failure is ignored.
void lowerThisThreadsPriority() { ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19); }

// Rethrows what a stage's work threw, with the destination as the stage would have left it.
Status rethrowFault(const imaging::PictureRead& read, const std::string& dest,
                    const std::exception_ptr& fault) {
  if (auto created = imaging::destinationBeforeFault(read, dest); !created) return created;
  std::rethrow_exception(fault);
}

}  // namespace

PictureWork::PictureWork(imaging::ThumbnailMaker& maker, std::string picture,
                         std::string thumbnailFile)
    : maker_(maker), picture_(std::move(picture)), thumbnailFile_(std::move(thumbnailFile)) {
  try {
    worker_ = std::jthread([this](std::stop_token stop) {
      lowerThisThreadsPriority();
      run(std::move(stop));
    });
  } catch (const std::system_error&) {
    // No thread to be had: finish() does the work in the Resize stage's place.
  }
}

void PictureWork::run(std::stop_token stop) noexcept {
  try {
    maker_.makeThumbnail(picture_, thumbnailFile_, thumbnail_, stop);
  } catch (...) {
    thumbnailFault_ = std::current_exception();
    return;
  }
  if (thumbnail_.reached != Step::kDone || stop.stop_requested()) return;
  // The Grayscale stage opens its source and creates its file before it decodes; the source
  // here is the thumbnail just made, which it would find and decode.
  gray_.reached = Step::kDecoding;
  try {
    auto png = maker_.makeGray();
    if (!png) {
      gray_.failure = std::move(png.error());
      return;
    }
    gray_.png = std::move(*png);
    gray_.reached = Step::kDone;
  } catch (...) {
    grayFault_ = std::current_exception();
  }
}

void PictureWork::finish() {
  if (finished_) return;
  finished_ = true;
  if (worker_.joinable()) {
    worker_.join();
  } else {
    run({});
  }
}

Status PictureWork::writeThumbnail() {
  finish();
  if (thumbnailFault_) return rethrowFault(thumbnail_, thumbnailFile_, thumbnailFault_);
  return imaging::writePicture(thumbnail_, thumbnailFile_);
}

Status PictureWork::writeGray(const std::string& dest) {
  finish();
  if (grayFault_) return rethrowFault(gray_, dest, grayFault_);
  return imaging::writePicture(gray_, dest);
}
