#include "app/picture_work.h"

#include <pthread.h>
#include <sched.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "imaging/image_error.h"
#include "intake/screening.h"

namespace {

using Step = imaging::PictureRead::Step;

// The caller's label call is the invocation's critical path, so the worker gives way to it:
// under SCHED_BATCH (sched(7)) the scheduler takes the thread for CPU-bound and disfavours it at
// wakeups, and its own wakeups preempt no one, so the caller, waking at each step of sending its
// request, mostly gets the core at once; whenever the caller waits on the network, or on the
// worker itself, the worker has the core. Unlike under SCHED_IDLE, whose weight is 3 against
// nice 0's 1024, its share of a contended core stays that of nice 0: beside another busy process
// (an extension that computes) it gets half the core, not next to nothing, and an invocation
// takes at most about one and a half times its time alone, not a hundred times and more
// (bench-road --neighbour, with the peers answering at once). The worker takes the policy only
// once the caller no longer waits for its decoding: at the picture's header when no screening
// copy is wanted, else once the copy is made. Failing to take it changes only the timing, so
// the failure is ignored.
void lowerThisThreadsPriority() {
  sched_param none{};
  ::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &none);
}

// The digests of `png` for its upload; nothing when they cannot be had (no memory for them), and
// the upload then hashes its file itself.
void hashForUpload(std::span<const std::uint8_t> png,
                   std::optional<publication::HashedBody>& body) noexcept {
  try {
    body = publication::hashBody(png);
  } catch (...) {
    body.reset();
  }
}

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
    worker_ = std::jthread([this](std::stop_token stop) { run(std::move(stop), true); });
  } catch (const std::system_error&) {
    // No thread to be had: finish() does the work in the Resize stage's place.
  }
}

void PictureWork::run(std::stop_token stop, bool onWorker) noexcept {
  // The caller's own thread, when there is no worker, keeps its priority.
  const auto yieldToTheCaller = [onWorker] {
    if (onWorker) lowerThisThreadsPriority();
  };
  try {
    // The copy is wanted when the service would refuse the picture inline, as the screening
    // judges it by the file's size and the header this decoding reads; the caller then waits
    // for it.
    std::error_code unknown;
    const std::uint64_t bytes = std::filesystem::file_size(picture_, unknown);
    imaging::ScreeningCopySink copy([&](imaging::ImageHeader header) {
      const bool wanted = !takenInline(unknown ? 0 : bytes, header);
      if (!wanted) yieldToTheCaller();
      return wanted;
    });
    maker_.makeThumbnail(picture_, thumbnailFile_, thumbnail_, stop, &copy,
                         [&](const Status& decoded) {
                           copyMade(copy.finish(decoded));
                           yieldToTheCaller();
                         });
  } catch (...) {
    thumbnailFault_ = std::current_exception();
    copyMade(imaging::imageFailure(ErrorKind::LocalIo, "image: the picture work failed"));
    return;
  }
  if (thumbnail_.reached != Step::kDone || stop.stop_requested()) return;
  departs_ = maker_.thumbnailDeparts();
  hashForUpload(thumbnail_.png, thumbnailBody_);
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
    return;
  }
  hashForUpload(gray_.png, grayBody_);
}

void PictureWork::copyMade(Result<std::string> copy) {
  {
    const std::lock_guard lock(copyLock_);
    if (copy_) return;
    copy_ = std::move(copy);
  }
  copyDone_.notify_all();
}

Result<std::string> PictureWork::screeningCopy() {
  // Without a worker the whole work runs here.
  if (!worker_.joinable()) finish();
  std::unique_lock lock(copyLock_);
  copyDone_.wait(lock, [this] { return copy_.has_value(); });
  return *copy_;
}

void PictureWork::finish() {
  if (finished_) return;
  finished_ = true;
  if (worker_.joinable()) {
    worker_.join();
  } else {
    run({}, false);
  }
}

std::optional<std::span<const std::uint8_t>> PictureWork::departingThumbnail() {
  finish();
  if (thumbnailFault_ || thumbnail_.reached != Step::kDone || !departs_) {
    return std::nullopt;
  }
  return std::span<const std::uint8_t>(thumbnail_.png);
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

const publication::HashedBody* PictureWork::thumbnailBody() const {
  return thumbnailBody_ ? &*thumbnailBody_ : nullptr;
}

const publication::HashedBody* PictureWork::grayBody() const {
  return grayBody_ ? &*grayBody_ : nullptr;
}
