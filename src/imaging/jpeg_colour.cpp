#include "imaging/jpeg_colour.h"

#include "imaging/image_error.h"

namespace imaging::jpeg {

Result<ColourModel> chooseColourModel(const ColourEvidence& evidence) {
  const auto& ids = evidence.componentIds;
  switch (ids.size()) {
    case 1:
      return ColourModel::kGray;
    case 3: {
      // JFIF implies Y'CbCr; without it, Adobe's transform 0 or the identifiers 'R', 'G', 'B'
      // mark stored RGB.
      bool rgbIds = ids[0] == 'R' && ids[1] == 'G' && ids[2] == 'B';
      bool adobeRgb = evidence.sawAdobe && evidence.adobeTransform == 0;
      if (!evidence.sawJfif && (adobeRgb || rgbIds)) return ColourModel::kRgb;
      return ColourModel::kYCbCr;
    }
    default:
      if (!evidence.sawAdobe) {
        return imageFailure(
            ErrorKind::BadInput,
            "unknown color model: 4-component JPEG doesn't have Adobe APP14 metadata");
      }
      return evidence.adobeTransform == 0 ? ColourModel::kCmyk : ColourModel::kYcck;
  }
}

}  // namespace imaging::jpeg
