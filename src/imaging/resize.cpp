#include "imaging/resize.h"

#include "imaging/picture_conversion.h"
#include "imaging/png_encoder.h"
#include "imaging/thumbnail_sampler.h"

namespace imaging {

Status Resize(const std::string& srcFile, const std::string& dest) {
  ThumbnailSampler sampler;
  return convertPicture(srcFile, dest, sampler,
                        [&sampler] { return encodeThumbnailPng(sampler.canvas()); });
}

}  // namespace imaging
