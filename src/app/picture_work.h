#pragma once

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>

#include "base/error.h"
#include "imaging/picture_conversion.h"
#include "imaging/thumbnail_maker.h"
#include "publication/upload.h"

// The thumbnail and gray copy of one invocation, made on a worker thread while the caller
// waits for the label call, and the screening copy of a picture the service does not take
// inline, from the same decoding. The worker only decodes and encodes into memory, at a lower
// priority than the caller; the caller writes the files at the moment the stages write them,
// through writeThumbnail and writeGray, which wait for the worker and give each stage's own
// outcome: its error, its file state, or the exception it would have thrown. The worker also
// judges the thumbnail's departure and hashes both PNGs for their uploads, so that once the
// verdict is in, the stages only write and send. Destruction calls off whatever still runs and
// waits for the worker, so the worker never outlives its invocation.
class PictureWork {
 public:
  // Starts on `picture`, for the thumbnail file `thumbnailFile`, in `maker`'s buffers.
  PictureWork(imaging::ThumbnailMaker& maker, std::string picture, std::string thumbnailFile);
  PictureWork(const PictureWork&) = delete;
  PictureWork& operator=(const PictureWork&) = delete;

  // The screening copy, as soon as the decoding has ended (before the thumbnail is encoded):
  // its JPEG bytes, or why it could not be made (the decoding's error among others).
  Result<std::string> screeningCopy();

  // The thumbnail's PNG, once the work is done, when it departs from the picture
  // (ThumbnailMaker::thumbnailDeparts) and must be screened too; nothing for a thumbnail that
  // shows the picture, or that was not made (the Resize stage then fails).
  std::optional<std::span<const std::uint8_t>> departingThumbnail();

  // The Resize stage: the thumbnail file written.
  Status writeThumbnail();

  // The Grayscale stage on the thumbnail file just written: its gray copy written to `dest`.
  Status writeGray(const std::string& dest);

  // The PNGs those stages write with their digests, for the uploads of their files; nothing for
  // one that was not made. Valid while this lives, once the stage has written its file.
  const publication::HashedBody* thumbnailBody() const;
  const publication::HashedBody* grayBody() const;

 private:
  void run(std::stop_token stop, bool onWorker) noexcept;
  void finish();
  void copyMade(Result<std::string> copy);

  imaging::ThumbnailMaker& maker_;
  const std::string picture_;
  const std::string thumbnailFile_;
  imaging::PictureRead thumbnail_;
  imaging::PictureRead gray_;
  std::exception_ptr thumbnailFault_;
  std::exception_ptr grayFault_;
  bool departs_ = false;
  std::optional<publication::HashedBody> thumbnailBody_;
  std::optional<publication::HashedBody> grayBody_;
  bool finished_ = false;
  std::mutex copyLock_;
  std::condition_variable copyDone_;
  std::optional<Result<std::string>> copy_;  // under copyLock_
  std::jthread worker_;  // last: starts once the rest exists, is stopped and joined first
};
