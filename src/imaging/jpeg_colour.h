#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "imaging/pixel_sink.h"

namespace imaging::jpeg {

// How the stored components of a frame turn into colour.
enum class ColourModel { kGray, kYCbCr, kRgb, kCmyk, kYcck };

// What a file says about its colour model: component count and identifiers, and the JFIF and
// Adobe segments.
struct ColourEvidence {
  std::span<const std::uint8_t> componentIds;
  bool sawJfif = false;
  bool sawAdobe = false;
  int adobeTransform = 0;
};

// The colour model of a frame whose component count passed the frame check (1, 3 or 4).
Result<ColourModel> chooseColourModel(const ColourEvidence& evidence);

struct Rgb8 {
  std::uint8_t r, g, b;
};

namespace detail {
constexpr std::uint8_t clampToByte(std::int32_t v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}
}  // namespace detail

// JFIF's Y'CbCr to RGB in 16.16 fixed point. The right shift of a negative sum floors it
// (arithmetic shift, guaranteed since C++20).
constexpr Rgb8 ycbcrToRgb(std::int32_t y, std::int32_t cb, std::int32_t cr) {
  std::int32_t y1 = y * 65793;
  cb -= 128;
  cr -= 128;
  return {detail::clampToByte((y1 + 91881 * cr) >> 16),
          detail::clampToByte((y1 - 22554 * cb - 46802 * cr) >> 16),
          detail::clampToByte((y1 + 116130 * cb) >> 16)};
}

// One colour channel from its ink and the black ink (0 = no ink), as the high byte of the
// 16-bit product of the two remaining lightnesses.
constexpr std::uint8_t inkToChannel(std::uint8_t ink, std::uint8_t black) {
  std::uint32_t product = (65535u - 257u * ink) * (65535u - 257u * black) / 65535u;
  return static_cast<std::uint8_t>(product >> 8);
}

constexpr Rgb8 cmykToRgb(std::uint8_t c, std::uint8_t m, std::uint8_t y, std::uint8_t k) {
  return {inkToChannel(c, k), inkToChannel(m, k), inkToChannel(y, k)};
}

constexpr Rgba16 opaque(Rgb8 rgb) {
  return {static_cast<std::uint16_t>(rgb.r * 257), static_cast<std::uint16_t>(rgb.g * 257),
          static_cast<std::uint16_t>(rgb.b * 257), 65535};
}

// One pixel from its stored samples (s1..s3 unused for gray, s3 only for four components).
constexpr Rgba16 toRgba16(ColourModel model, std::uint8_t s0, std::uint8_t s1, std::uint8_t s2,
                          std::uint8_t s3) {
  switch (model) {
    case ColourModel::kGray:
      return opaque({s0, s0, s0});
    case ColourModel::kYCbCr:
      return opaque(ycbcrToRgb(s0, s1, s2));
    case ColourModel::kRgb:
      return opaque({s0, s1, s2});
    case ColourModel::kCmyk:
      // Adobe stores CMYK inverted: the sample is 255 minus the ink.
      return opaque(
          cmykToRgb(static_cast<std::uint8_t>(255 - s0), static_cast<std::uint8_t>(255 - s1),
                    static_cast<std::uint8_t>(255 - s2), static_cast<std::uint8_t>(255 - s3)));
    case ColourModel::kYcck: {
      Rgb8 cmy = ycbcrToRgb(s0, s1, s2);
      return opaque(cmykToRgb(cmy.r, cmy.g, cmy.b, static_cast<std::uint8_t>(255 - s3)));
    }
  }
  return {};
}

}  // namespace imaging::jpeg
