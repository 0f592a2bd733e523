// The decoder's direct inverse DCT per block, by the number of wanted rows (of one column or
// two), for each kernel of
// this machine, beside the port of libjpeg-turbo's C form that takes the blocks the kernels
// refuse (a whole block).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "../tests/imaging/libjpeg_islow.h"
#include "imaging/islow_kernels.h"

namespace {

using islowtest::Block;

// The luminance table of ITU-T T.81 Annex K at quality 75, in natural order.
constexpr Block kMultipliers = {8,  6,  5,  8,  12, 20, 26, 31, 6,  6,  7,  10, 13, 29, 30, 28,
                                7,  7,  8,  12, 20, 29, 35, 28, 7,  9,  11, 15, 26, 44, 40, 31,
                                9,  11, 19, 28, 34, 55, 52, 39, 12, 18, 28, 32, 41, 52, 57, 46,
                                25, 32, 39, 44, 52, 61, 60, 51, 36, 46, 48, 49, 56, 50, 52, 50};

// Photograph-like blocks: a DC anywhere, AC coefficients growing rarer and smaller with
// frequency.
std::vector<Block> photographBlocks() {
  std::mt19937 random(7);
  std::vector<Block> blocks(4096);
  for (Block& block : blocks) {
    block = {};
    block[0] = static_cast<std::int16_t>(std::uniform_int_distribution<int>(-128, 127)(random));
    for (int u = 0; u < 8; ++u) {
      for (int v = 0; v < 8; ++v) {
        if (u + v == 0 || std::uniform_int_distribution<int>(0, 2 * (u + v))(random) != 0) continue;
        int spread = 12 / (u + v) + 1;
        block[8 * u + v] =
            static_cast<std::int16_t>(std::uniform_int_distribution<int>(-spread, spread)(random));
      }
    }
  }
  return blocks;
}

const std::vector<Block>& blocks() {
  static const std::vector<Block> all = photographBlocks();
  return all;
}

void referenceForm(benchmark::State& state) {
  auto limits = imaging::jpeg::dequantisationLimits(kMultipliers);
  islowtest::Samples out{};
  std::array<std::uint8_t*, 8> rows{};
  for (int y = 0; y < 8; ++y) rows[y] = out[y].data();
  std::size_t i = 0;
  for (auto _ : state) {
    const Block& block = blocks()[i++ % blocks().size()];
    imaging::jpeg::islowReferenceSamples({block.data(), kMultipliers.data(), &limits}, {0xff, 0xff},
                                         rows.data(), 0);
    benchmark::DoNotOptimize(out);
  }
}

void direct(benchmark::State& state, const imaging::jpeg::islow::Kernel& kernel) {
  auto limits = imaging::jpeg::dequantisationLimits(kMultipliers);
  // The first range(0) rows, of one column (a thumbnail's sampled block) or two.
  imaging::jpeg::WantedSamples wanted{static_cast<std::uint8_t>((1u << state.range(0)) - 1),
                                      static_cast<std::uint8_t>(state.range(1))};
  islowtest::Samples out{};
  std::array<std::uint8_t*, 8> rows{};
  for (int y = 0; y < 8; ++y) rows[y] = out[y].data();
  std::size_t i = 0;
  for (auto _ : state) {
    const Block& block = blocks()[i++ % blocks().size()];
    bool done = kernel.run({block.data(), kMultipliers.data(), &limits}, wanted, rows.data(), 0);
    benchmark::DoNotOptimize(done);
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK(referenceForm);

int registerKernels = [] {
  for (const auto& kernel : imaging::jpeg::islow::availableKernels()) {
    benchmark::RegisterBenchmark((std::string("direct/") + kernel.name).c_str(), direct, kernel)
        ->ArgsProduct({benchmark::CreateDenseRange(1, 8, 1), {0x10, 0x11}});
  }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
