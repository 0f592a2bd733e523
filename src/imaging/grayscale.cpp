/*
 * Gathers the picture in a GraySink and hands readPicture the PNG encoding as a callback over it;
 * writePicture takes the result to `dest`.
 */
#include "imaging/grayscale.h"

#include "imaging/gray_sink.h"
#include "imaging/picture_conversion.h"
#include "imaging/png_encoder.h"

namespace imaging {

Status Grayscale(const std::string& srcFile, const std::string& dest) {
  GraySink gray;
  PictureRead read;
  readPicture(
      srcFile, dest, gray,
      [&gray] { return encodeGrayPng(gray.pixels(), gray.width(), gray.height()); }, read);
  return writePicture(read, dest);
}

}  // namespace imaging
