/*
 * Hands one PictureRead from a per-call ThumbnailMaker to writePicture, whose status is the
 * result.
 */
#include "imaging/resize.h"

#include "imaging/thumbnail_maker.h"

namespace imaging {

Status Resize(const std::string& srcFile, const std::string& dest) {
  ThumbnailMaker maker;
  PictureRead read;
  maker.makeThumbnail(srcFile, dest, read);
  return writePicture(read, dest);
}

}  // namespace imaging
