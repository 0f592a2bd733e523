#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "imaging/image_error.h"
#include "imaging/pixel_sink.h"
#include "imaging/png_pixels.h"

// How a PNG's rows reach its sink, whoever reads them: the decoder, and the tests' libpng
// decoding, which so hand over what they read the same way.
namespace imaging::png {

// A row buffer then stays below 512 KiB whatever the picture, as with JPEG's 16-bit frame size.
inline constexpr std::uint32_t kMaxDimension = 65535;

inline Status checkSides(std::uint32_t width, std::uint32_t height) {
  if (width <= kMaxDimension && height <= kMaxDimension) return {};
  return imageFailure(ErrorKind::BadInput, "png: picture of " + std::to_string(width) + "x" +
                                               std::to_string(height) +
                                               " pixels exceeds the limit of " +
                                               std::to_string(kMaxDimension) + " pixels per side");
}

// Hands the rows of a `width` x `height` picture to `sink` as `rows` reads them, unfiltered:
// rows.startPass(passWidth, passHeight) before the picture or each non-empty Adam7 pass, then
// rows.nextRow() (a Result of the row's bytes) for each of its rows. Every row of a sequential
// picture also goes to `rgbRows` when given. An interlaced picture's passes each hold a sparse
// subset of the pixels: the wanted ones are gathered over the passes and the rows handed over
// once the last pass is in.
template <class Rows>
Status deliverRows(Rows& rows, PixelSink& sink, RgbRowSink* rgbRows, const PixelFormat& format,
                   std::uint32_t width, std::uint32_t height, bool interlaced) {
  const std::span<const std::uint32_t> columns = sink.columns();
  if (!interlaced) {
    std::vector<Rgba16> pixels(columns.size());
    rows.startPass(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
      if (sink.cancelled()) return decodingCancelled();
      Result<std::span<const std::uint8_t>> row = rows.nextRow();
      if (!row) return std::unexpected(std::move(row.error()));
      if (rgbRows != nullptr) rgbRows->putRgbRow(y, *row);
      if (!sink.wantsRow(y)) continue;
      convertColumns(format, row->data(), columns, pixels);
      sink.putRow(y, pixels);
    }
    return {};
  }
  std::vector<std::uint32_t> wantedRows;
  std::vector<std::int32_t> slotOfRow(height, -1);
  for (std::uint32_t y = 0; y < height; ++y) {
    if (!sink.wantsRow(y)) continue;
    slotOfRow[y] = static_cast<std::int32_t>(wantedRows.size());
    wantedRows.push_back(y);
  }
  const std::size_t count = columns.size();
  if (count != 0 &&
      wantedRows.size() > std::numeric_limits<std::size_t>::max() / sizeof(Rgba16) / count) {
    return imageFailure(ErrorKind::BadInput, "png: interlaced picture too large to sample");
  }
  std::vector<Rgba16> gathered(wantedRows.size() * count);
  for (const Adam7Pass& pass : kAdam7) {
    const std::uint32_t passWidth = passExtent(width, pass.x0, pass.dx);
    const std::uint32_t passHeight = passExtent(height, pass.y0, pass.dy);
    if (passWidth == 0 || passHeight == 0) continue;  // empty passes are not stored
    rows.startPass(passWidth, passHeight);
    for (std::uint32_t i = 0; i < passHeight; ++i) {
      if (sink.cancelled()) return decodingCancelled();
      Result<std::span<const std::uint8_t>> row = rows.nextRow();
      if (!row) return std::unexpected(std::move(row.error()));
      const std::int32_t slot = slotOfRow[pass.y0 + i * pass.dy];
      if (slot < 0) continue;
      Rgba16* out = gathered.data() + static_cast<std::size_t>(slot) * count;
      for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t x = columns[k];
        if (x % pass.dx != pass.x0) continue;
        out[k] = pixelAt(format, row->data(), (x - pass.x0) / pass.dx);
      }
    }
  }
  for (std::size_t slot = 0; slot < wantedRows.size(); ++slot) {
    sink.putRow(wantedRows[slot], std::span<const Rgba16>(gathered.data() + slot * count, count));
  }
  return {};
}

}  // namespace imaging::png
