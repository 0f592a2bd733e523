#pragma once

#include <cstdint>
#include <span>

#include "imaging/faithful_view.h"

namespace imaging {

// How far a thumbnail strays from the faithful view of its picture (FaithfulView), in 8-bit
// levels: both are taken over white and averaged over cells of 8 x 8 thumbnail pixels; a tile of
// 10 x 10 cells (80 x 80 pixels, 25 tiles) scores the mean absolute difference of its cells'
// channels, and the departure is the worst tile's. Averaging over cells lets the thumbnail's one
// sample per box estimate the box's mean, as it does on natural pictures; scoring tiles rather than
// the whole counts a part of the thumbnail replaced (a quarter of it covers four whole tiles).
// `canvas` is the thumbnail's 400 x 400 premultiplied RGBA, `view` the view's RGB of `viewSize`
// (50 or 400 along each axis); a view of another size departs by 255.
double thumbnailDeparture(std::span<const std::uint8_t> canvas, std::span<const std::uint8_t> view,
                          ImageHeader viewSize);

// The departure above which the thumbnail is taken for another picture than the one screened,
// set on natural photographs and artworks (scripts/calibrate-departure).
inline constexpr double kDepartureThreshold = 11.0;

}  // namespace imaging
