#pragma once

#include <exception>
#include <stop_token>
#include <string>
#include <thread>

#include "base/error.h"
#include "imaging/picture_conversion.h"
#include "imaging/thumbnail_maker.h"

// The thumbnail and gray copy of one invocation, made on a worker thread while the caller
// waits for the label call. The worker only decodes and encodes into memory, at a lower
// priority than the caller; the caller writes the files at the moment the stages write them,
// through writeThumbnail and writeGray, which wait for the worker and give each stage's own
// outcome: its error, its file state, or the exception it would have thrown. Destruction calls
// off whatever still runs and waits for the worker, so the worker never outlives its
// invocation.
class PictureWork {
 public:
  // Starts on `picture`, for the thumbnail file `thumbnailFile`, in `maker`'s buffers.
  PictureWork(imaging::ThumbnailMaker& maker, std::string picture, std::string thumbnailFile);
  PictureWork(const PictureWork&) = delete;
  PictureWork& operator=(const PictureWork&) = delete;

  // The Resize stage: the thumbnail file written.
  Status writeThumbnail();

  // The Grayscale stage on the thumbnail file just written: its gray copy written to `dest`.
  Status writeGray(const std::string& dest);

 private:
  void run(std::stop_token stop) noexcept;
  void finish();

  imaging::ThumbnailMaker& maker_;
  const std::string picture_;
  const std::string thumbnailFile_;
  imaging::PictureRead thumbnail_;
  imaging::PictureRead gray_;
  std::exception_ptr thumbnailFault_;
  std::exception_ptr grayFault_;
  bool finished_ = false;
  std::jthread worker_;  // last: starts once the rest exists, is stopped and joined first
};
