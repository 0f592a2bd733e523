#include "imaging/png_unfilter.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace imaging {
namespace {

// Every form against the scalar rule, on every filter and pixel size, on rows of random bytes
// (the extremes where sums wrap and Paeth's distances tie come up often in 8-bit noise) and on
// rows of one repeated value (ties everywhere), at lengths that end on and off a whole vector.
TEST(PngUnfilter, EveryFormGivesWhatTheRuleGives) {
  std::mt19937 random(7);
  for (const PngUnfilterForm& form : pngUnfilterForms()) {
    for (std::size_t bpp : {1, 2, 3, 4, 6, 8}) {
      for (std::size_t pixels : {1, 2, 5, 17, 333}) {
        for (int filter = 0; filter <= 4; ++filter) {
          for (bool flat : {false, true}) {
            const std::size_t n = bpp * pixels;
            std::vector<std::uint8_t> prior(n), row(n);
            for (std::size_t i = 0; i < n; ++i) {
              prior[i] = flat ? 200 : static_cast<std::uint8_t>(random());
              row[i] = flat ? 100 : static_cast<std::uint8_t>(random());
            }
            std::vector<std::uint8_t> want = row;
            unfilterPngRowScalar(static_cast<PngFilter>(filter), want, prior.data(), bpp);
            form.unfilter(static_cast<PngFilter>(filter), row, prior.data(), bpp);
            ASSERT_EQ(row, want) << form.name << ", filter " << filter << ", " << bpp
                                 << " bytes a pixel, " << pixels << " pixels";
          }
        }
      }
    }
  }
}

// The rule itself, on hand-worked bytes (ISO/IEC 15948 9.2-9.4): one 3-byte pixel after another.
TEST(PngUnfilter, TheScalarRuleUndoesEachFilter) {
  const std::vector<std::uint8_t> prior = {10, 20, 30, 200, 100, 50};
  const std::vector<std::uint8_t> filtered = {1, 2, 3, 250, 4, 5};
  struct Case {
    PngFilter filter;
    std::vector<std::uint8_t> want;
  };
  const std::vector<Case> cases = {
      {PngFilter::None, {1, 2, 3, 250, 4, 5}},
      {PngFilter::Sub, {1, 2, 3, 251, 6, 8}},
      {PngFilter::Up, {11, 22, 33, 194, 104, 55}},
      // floor((left + up) / 2): (0 + 10) / 2 + 1 = 6; (6 + 200) / 2 + 250 = 353 mod 256 = 97.
      {PngFilter::Average, {6, 12, 18, 97, 60, 39}},
      // Paeth: first pixel, left and upper left 0: p = up, so up; second: a=11, b=200, c=10:
      // p = 201, nearest b (200); a=22, b=100, c=20: p = 102, nearest b; a=33, b=50, c=30:
      // p = 53, nearest b.
      {PngFilter::Paeth, {11, 22, 33, 194, 104, 55}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> row = filtered;
    unfilterPngRowScalar(c.filter, row, prior.data(), 3);
    EXPECT_EQ(row, c.want) << static_cast<int>(c.filter);
  }
}

}  // namespace
}  // namespace imaging
