// The two PNG encodes of a thumbnail (the 400 x 400 picture and its gray copy): time per encode
// and bytes, for each set of pictures, with the size ratio (total and worst picture) to the
// settings the encoder had before (Up on every row, libdeflate's level 6), computed here from
// the same rows. The time of an earlier revision's encoder is measured by running its own build
// beside this one (scripts/bench-road --reference-build). Each picture goes through the real
// decoder and sampler, so the canvases are the ones Resize would encode. Then the settings the
// choice was made among: zlib's level 6 strategies, a per-row filter choice, and for scale
// libdeflate's level 1, on the same pictures.
//
//   build-bench/bench/png_encoder_bench    (scripts/bench runs it after the imaging benchmark)
//
// Photographs come from Debian's plasma-workspace-wallpapers and python3-skimage (missing
// files are skipped), flat graphics from PngSuite and synthetic screenshots.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/gray_sink.h"
#include "imaging/image_decoder.h"
#include "imaging/png_encoder.h"
#include "imaging/thumbnail_sampler.h"
#include "natural_picture.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
// Pixels in one canvas, 160000. An RGBA canvas holds four times as many bytes and a gray one
// exactly this many.
constexpr std::size_t kPixels = 400 * 400;

// Other level 6 settings, and libdeflate's fastest level for scale: the deflate pass alone is
// timed, over rows filtered beforehand (a vectorised per-row choice adds about 0.5 ms to the
// two encodes; Up is free), and the PNG framing weighs the same for all.
namespace candidates {

// Picks whichever of left, above and upper left is closest to a + b - c, with the distances
// already simplified. Ties go to a, then b, as the PNG filter defines. For a = 10, b = 20, c = 12
// the distances are 8, 2 and 6, so b is chosen.
std::uint8_t paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Applies the Up filter to every row, each preceded by its filter byte 2. raw has to be a whole
// number of rows, since the loop steps by rowBytes and reads a full row each time.
Bytes upRows(const Bytes& raw, std::size_t rowBytes) {
  Bytes out;
  // One extra byte per row: 480000 bytes in rows of 1200 grow to 480400.
  out.reserve(raw.size() + raw.size() / rowBytes);
  for (std::size_t at = 0; at < raw.size(); at += rowBytes) {
    out.push_back(2);
    for (std::size_t i = 0; i < rowBytes; ++i) {
      out.push_back(
          static_cast<std::uint8_t>(raw[at + i] - (at == 0 ? 0 : raw[at + i - rowBytes])));
    }
  }
  return out;
}

// libpng's heuristic: per row the filter with the least sum of magnitudes (bytes as signed),
// Up kept unless another's sum is under 4/5 of Up's (without that preference, pictures whose
// channels move together come out larger than with Up everywhere).
Bytes leastSumRows(const Bytes& raw, std::size_t rowBytes, std::size_t bpp) {
  Bytes out;
  // Holds the current row under each of the five filters, so the winner can be copied without
  // filtering it again. The buffers are reused from row to row.
  std::array<Bytes, 5> rows;
  for (Bytes& row : rows) row.resize(rowBytes);
  for (std::size_t at = 0; at < raw.size(); at += rowBytes) {
    const std::uint8_t* x = &raw[at];
    std::uint64_t bestScore = UINT64_MAX;
    int best = 0;
    for (int type = 0; type < 5; ++type) {
      std::uint64_t sum = 0;
      for (std::size_t i = 0; i < rowBytes; ++i) {
        // Left, above and upper-left neighbours, with zero standing in for those outside the
        // picture. They come from the unfiltered bytes, since a reader has restored these by the
        // time it needs them.
        const int a = i >= bpp ? x[i - bpp] : 0, b = at > 0 ? x[i - rowBytes] : 0;
        const int c = i >= bpp && at > 0 ? x[i - rowBytes - bpp] : 0;
        const int predicted = type == 0   ? 0
                              : type == 1 ? a
                              : type == 2 ? b
                              : type == 3 ? (a + b) / 2
                                          : paeth(a, b, c);
        rows[type][i] = static_cast<std::uint8_t>(x[i] - predicted);
        // The byte counts by its distance from zero in either direction: 6 adds 6, and 250, which
        // stands for -6, also adds 6.
        sum += rows[type][i] < 128 ? rows[type][i] : 256 - rows[type][i];
      }
      // Weights of 4 and 5 express the 4/5 preference in whole numbers. If Up sums to 100 it
      // scores 400, so Average or Paeth needs 79 or less, scoring 395, to replace it. On equal
      // scores the filter tried first stays.
      const std::uint64_t score = (type == 2 ? 4 : 5) * sum;
      if (score < bestScore) {
        bestScore = score;
        best = type;
      }
    }
    out.push_back(static_cast<std::uint8_t>(best));
    out.insert(out.end(), rows[best].begin(), rows[best].end());
  }
  return out;
}

// Gives the compressed size and drops the bytes. The compressor is allocated and freed inside the
// call, so a timing of this function includes that cost, as the reference encoder's does.
std::size_t libdeflate(int level, const Bytes& rows) {
  std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
      libdeflate_alloc_compressor(level), &libdeflate_free_compressor);
  Bytes out(libdeflate_zlib_compress_bound(compressor.get(), rows.size()));
  return libdeflate_zlib_compress(compressor.get(), rows.data(), rows.size(), out.data(),
                                  out.size());
}

// Compresses in a single deflate call and gives the size. That works because deflateBound, asked
// after the parameters are set, gives room for the whole output, so Z_FINISH can complete at once.
std::size_t zlib(int strategy, const Bytes& rows) {
  z_stream stream{};
  // Level 6 with a 32 KiB window, a zlib wrapper and the default memory level, so that the
  // strategy is the one setting that varies.
  deflateInit2(&stream, 6, Z_DEFLATED, 15, 8, strategy);
  Bytes out(deflateBound(&stream, static_cast<uLong>(rows.size())));
  // next_in may be declared as a pointer to non-const, hence the cast; deflate reads the input and
  // does not write to it.
  stream.next_in = const_cast<std::uint8_t*>(rows.data());
  stream.avail_in = static_cast<uInt>(rows.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  const std::size_t size = stream.total_out;
  deflateEnd(&stream);
  return size;
}

enum class Filter { kUp, kLeastSum };

// One row of the second table: a label, how the rows are filtered beforehand, and a compression
// function that gives the size in bytes.
struct Candidate {
  const char* name;
  Filter filter;
  std::function<std::size_t(const Bytes& rows)> deflate;
};

const std::vector<Candidate>& all() {
  // The inner lambda captures its setting by value because it outlives this call inside the static
  // list.
  auto zlibWith = [](int strategy) {
    return [strategy](const Bytes& rows) { return zlib(strategy, rows); };
  };
  auto libdeflateAt = [](int level) {
    return [level](const Bytes& rows) { return libdeflate(level, rows); };
  };
  static const std::vector<Candidate> list = {
      {"libdeflate 6, Up", Filter::kUp, libdeflateAt(6)},
      {"libdeflate 6, least sum per row", Filter::kLeastSum, libdeflateAt(6)},
      {"zlib 6, Up", Filter::kUp, zlibWith(Z_DEFAULT_STRATEGY)},
      {"zlib 6 filtered, least sum", Filter::kLeastSum, zlibWith(Z_FILTERED)},
      {"zlib 6 run-length, least sum", Filter::kLeastSum, zlibWith(Z_RLE)},
      {"zlib 6 Huffman only, least sum", Filter::kLeastSum, zlibWith(Z_HUFFMAN_ONLY)},
      {"(libdeflate 1, least sum: not level 6)", Filter::kLeastSum, libdeflateAt(1)},
  };
  return list;
}

}  // namespace candidates

struct Canvas {
  std::string name;
  Bytes rgba;  // premultiplied, as the sampler leaves it
  Bytes gray;  // the gray copy Grayscale would encode
};

constexpr std::size_t kFraming = 57;  // signature, IHDR, IDAT and IEND framing of one file

// The bytes of both files with the former settings, Up on every row and libdeflate's level 6:
// the colour as RGB when every pixel is opaque, else as straight RGBA, and the gray copy.
std::size_t formerSize(const Canvas& canvas) {
  bool opaque = true;
  for (std::size_t i = 0; i < kPixels && opaque; ++i) opaque = canvas.rgba[4 * i + 3] == 255;
  Bytes colour;
  if (opaque) {
    colour.resize(kPixels * 3);
    for (std::size_t i = 0; i < kPixels; ++i) std::copy_n(&canvas.rgba[4 * i], 3, &colour[3 * i]);
  } else {
    // PNG keeps colours straight, not premultiplied by alpha.
    colour.assign(canvas.rgba.begin(), canvas.rgba.begin() + kPixels * 4);
    for (std::size_t i = 0; i < kPixels; ++i) {
      std::uint8_t* p = &colour[4 * i];
      const std::uint32_t a = p[3];
      if (a == 255) continue;
      for (int c = 0; c < 3; ++c) {
        p[c] = a == 0 ? 0 : static_cast<std::uint8_t>(p[c] * 65535u / a / 256u);
      }
    }
  }
  return candidates::libdeflate(6, candidates::upRows(colour, opaque ? 1200 : 1600)) +
         candidates::libdeflate(6, candidates::upRows(canvas.gray, 400)) + 2 * kFraming;
}

// Widens each 8-bit channel to 16 bits by multiplying by 257, so that 255 becomes 65535. Alpha
// goes along with the premultiplied colours.
Bytes grayOf(const Bytes& canvas) {
  Bytes gray(kPixels);
  for (std::size_t i = 0; i < kPixels; ++i) {
    const std::uint8_t* p = &canvas[4 * i];
    gray[i] = imaging::rgbaToGray(
        {static_cast<std::uint16_t>(p[0] * 257), static_cast<std::uint16_t>(p[1] * 257),
         static_cast<std::uint16_t>(p[2] * 257), static_cast<std::uint16_t>(p[3] * 257)});
  }
  return gray;
}

// Returns false for a file that is absent or cannot be decoded, and leaves the canvas as it was.
// On success it fills the name, the pixels and the gray copy together.
bool decodeToCanvas(const fs::path& path, Canvas& canvas) {
  imaging::ThumbnailSampler sampler;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file || !imaging::decodeImage(file.get(), sampler)) return false;
  canvas.name = path.filename().string();
  canvas.rgba.assign(sampler.canvas().begin(), sampler.canvas().end());
  canvas.gray = grayOf(canvas.rgba);
  return true;
}

// A desktop screenshot sampled as Resize samples it: a flat background, a panel, windows with
// title bars, borders and lines of 5 x 7 glyphs. `cutOut` gives the window capture with
// transparent surround and a soft shadow (alpha below 255 at its edge).
Canvas screenshot(std::uint32_t width, std::uint32_t height, bool cutOut, unsigned seed) {
  // The engine's sequence is fixed by the C++ standard. Taking remainders of its raw output,
  // instead of using library distributions, makes the same seed draw the same picture with any
  // standard library.
  std::mt19937 engine(seed);
  auto random = [&engine] { return static_cast<std::uint32_t>(engine()); };
  std::vector<std::array<std::uint8_t, 4>> picture(std::size_t{width} * height,
                                                   {236, 236, 236, 255});
  // Fills a rectangle whose right and bottom edges are exclusive, clipped to the picture on those
  // two sides. Later fills cover earlier ones, so windows are painted from back to front.
  auto fill = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
                  std::array<std::uint8_t, 4> colour) {
    for (std::uint32_t y = y0; y < std::min(y1, height); ++y)
      for (std::uint32_t x = x0; x < std::min(x1, width); ++x) picture[y * width + x] = colour;
  };
  // Each glyph is a 5 x 7 bitmap read row by row from the lowest bit: bit 12 lies in row 12 / 5 =
  // 2, column 12 % 5 = 2. Text draws from this fixed set, so shapes recur as letters do.
  std::array<std::uint64_t, 64> glyphs{};
  for (auto& glyph : glyphs) glyph = random() & ((1ull << 35) - 1);
  fill(0, 0, width, 28, {48, 52, 60, 255});
  for (int w = 0; w < 4; ++w) {
    const std::uint32_t x0 = random() % (width / 2), y0 = 30 + random() % (height / 2);
    const std::uint32_t x1 = x0 + width / 4 + random() % (width / 4);
    const std::uint32_t y1 = y0 + height / 4 + random() % (height / 4);
    fill(x0 - 1, y0 - 1, x1 + 1, y1 + 1, {120, 120, 120, 255});
    fill(x0, y0, x1, y1, {255, 255, 255, 255});
    fill(x0, y0, x1, y0 + 22,
         {static_cast<std::uint8_t>(50 + random() % 150),
          static_cast<std::uint8_t>(50 + random() % 150), 220, 255});
    for (std::uint32_t line = y0 + 30; line + 12 < y1; line += 14) {
      for (std::uint32_t x = x0 + 8; x + 14 < x1; x += 6) {
        if (random() % 7 == 0) continue;  // spaces between words
        const std::uint64_t glyph = glyphs[random() % glyphs.size()];
        for (int bit = 0; bit < 35; ++bit) {
          if (glyph >> bit & 1) picture[(line + bit / 5) * width + x + bit % 5] = {20, 20, 20, 255};
        }
      }
    }
  }
  if (cutOut) {
    // The shadow's width is a sixteenth of the shorter side; 900 x 600 gives 37 pixels.
    const std::uint32_t margin = std::min(width, height) / 16;
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        // Distance to the nearest side of the picture. Pixels at least a margin away keep their
        // colour; if the margin were 0, all of them would, so the division below is not reached
        // with 0.
        const std::uint32_t edge = std::min({x, y, width - 1 - x, height - 1 - y});
        if (edge >= margin) continue;
        // Alpha grows from 0 at the border to 36 * 160 / 37 = 155 just inside a margin of 37.
        const auto a = static_cast<std::uint8_t>(edge * 160 / margin);
        picture[y * width + x] = {0, 0, 0, a};  // the shadow: black, fading out
      }
    }
  }
  imaging::ThumbnailSampler sampler;
  // The picture goes in through the sampler's own interface: its size first, then the rows the
  // sampler wants, each reduced to the columns it lists. Unlike with the files of the other sets,
  // no decoder takes part.
  if (!sampler.start({width, height})) throw std::runtime_error("sampler refused the screenshot");
  std::vector<imaging::Rgba16> row(sampler.columns().size());
  for (std::uint32_t y = 0; y < height; ++y) {
    if (!sampler.wantsRow(y)) continue;
    for (std::size_t i = 0; i < row.size(); ++i) {
      const auto& p = picture[y * width + sampler.columns()[i]];
      auto premultiplied = [&](std::uint8_t c) {
        // Multiplies in 16-bit scale and rounds to nearest: colour 255 at alpha 128 gives 32896.
        // The largest sum, 65535 * 65535 + 32767, still fits in 32 unsigned bits, so nothing
        // wraps.
        return static_cast<std::uint16_t>((c * 257u * (p[3] * 257u) + 32767) / 65535);
      };
      row[i] = {premultiplied(p[0]), premultiplied(p[1]), premultiplied(p[2]),
                static_cast<std::uint16_t>(p[3] * 257)};
    }
    sampler.putRow(y, row);
  }
  Canvas canvas;
  canvas.name = "screenshot_" + std::to_string(width) + "x" + std::to_string(height) +
                (cutOut ? "_cutout" : "");
  canvas.rgba.assign(sampler.canvas().begin(), sampler.canvas().end());
  canvas.gray = grayOf(canvas.rgba);
  return canvas;
}

struct PictureSet {
  std::string name;
  std::vector<Canvas> canvases;
  double sizeBound;  // the largest size ratio allowed for any picture of the set
};

// Bounds are ratios of our size to the reference's, so 1.02 allows a file 2 % larger.
constexpr double kPhotographBound = 1.02;
constexpr double kFlatBound = 1.10;
constexpr double kTargetMilliseconds = 4;  // both encodes of the 20 MP photograph's thumbnail

// Files that are missing or do not decode are left out, so the result can be shorter than the list
// or empty. main handles an empty set separately.
std::vector<Canvas> decodeAll(const std::vector<fs::path>& paths) {
  std::vector<Canvas> canvases;
  for (const fs::path& path : paths) {
    Canvas canvas;
    if (decodeToCanvas(path, canvas)) canvases.push_back(std::move(canvas));
  }
  return canvases;
}

// 5472 x 3648 is 19.96 million pixels. The file is kept between runs.
fs::path natural20Mp() {
  const fs::path dir = fs::temp_directory_path() / "imaging-bench";
  fs::create_directories(dir);
  const fs::path path = dir / "baseline_jpeg_5472x3648.jpg";
  if (!fs::exists(path)) {
    // Written aside and renamed when complete, so that a run broken off midway does not leave a
    // partial picture that later runs would reuse.
    const fs::path partial = path.string() + ".partial";
    bench::writeNaturalJpeg(partial, 5472, 3648, bench::JpegKind::kBaseline420);
    fs::rename(partial, path);
  }
  return path;
}

std::vector<PictureSet> pictureSets() {
  const fs::path wallpapers = "/usr/share/wallpapers";
  const fs::path skimage = "/usr/lib/python3/dist-packages/skimage/data";
  auto inWallpapers = [&](std::initializer_list<const char*> names, const char* file) {
    std::vector<fs::path> paths;
    for (const char* name : names) paths.push_back(wallpapers / name / "contents/images" / file);
    return paths;
  };
  auto inSkimage = [&](std::initializer_list<const char*> names) {
    std::vector<fs::path> paths;
    for (const char* name : names) paths.push_back(skimage / name);
    return paths;
  };
  std::vector<fs::path> pngSuite;
  for (const auto& entry : fs::directory_iterator(PIPELINE_PNGSUITE_DIR)) {
    const std::string name = entry.path().filename().string();
    // PngSuite's names beginning with x are its deliberately corrupt files, which have no picture
    // to compare.
    if (entry.path().extension() == ".png" && name[0] != 'x') pngSuite.push_back(entry.path());
  }
  // Directory iteration has no specified order; sorting makes the order of measurement the same in
  // each run.
  std::sort(pngSuite.begin(), pngSuite.end());

  std::vector<PictureSet> sets;
  sets.push_back({"synthetic photograph, 20 MP", decodeAll({natural20Mp()}), kPhotographBound});
  sets.push_back(
      {"photographs, wallpapers 2560x1600",
       decodeAll(inWallpapers({"Autumn", "BytheWater", "ColdRipple", "ColorfulCups", "EveningGlow",
                               "FallenLeaf", "Grey", "Kite", "OneStandsOut", "Path", "summer_1am"},
                              "2560x1600.jpg")),
       kPhotographBound});
  sets.push_back({"photographs, skimage (<= 600 px)",
                  decodeAll(inSkimage({"astronaut.png", "coffee.png", "chelsea.png", "rocket.jpg",
                                       "motorcycle_left.png", "hubble_deep_field.jpg", "camera.png",
                                       "grass.png", "gravel.png", "brick.png"})),
                  kPhotographBound});
  auto rendered =
      inWallpapers({"Altai", "Flow", "Volna", "Honeywave", "Shell", "Kay"}, "5120x2880.png");
  // Each wallpaper is looked for as PNG first and as JPEG second. One that has neither drops out
  // in decodeAll.
  for (auto& path : rendered) {
    if (!fs::exists(path)) path.replace_extension(".jpg");
  }
  sets.push_back({"rendered art, wallpapers 5120x2880", decodeAll(rendered), kPhotographBound});
  sets.push_back({"flat: PngSuite", decodeAll(pngSuite), kFlatBound});
  // The first screenshot already has the canvas size of 400 x 400, the next two are larger, and
  // the last is the cut-out, which takes the RGBA path of the encoders.
  std::vector<Canvas> screenshots = {
      screenshot(400, 400, false, 1), screenshot(1280, 800, false, 2),
      screenshot(1920, 1080, false, 3), screenshot(900, 600, true, 4)};
  for (Canvas& canvas : decodeAll(inSkimage({"text.png", "page.png", "logo.png", "horse.png"}))) {
    screenshots.push_back(std::move(canvas));
  }
  sets.push_back({"flat: screenshots, scans, logos", std::move(screenshots), kFlatBound});
  return sets;
}

// Median time of one call over repeated runs.
double millisecondsPerCall(const std::function<std::size_t()>& call, double budgetSeconds) {
  std::vector<double> times;
  const auto start = std::chrono::steady_clock::now();
  // Calls at least 3 times, then goes on until the time budget is spent or 1000 times are
  // recorded. A 10 ms call with a budget of 0.05 s runs about 5 times.
  do {
    const auto t0 = std::chrono::steady_clock::now();
    call();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  } while (times.size() < 3 ||
           (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() <
                budgetSeconds &&
            times.size() < 1000));
  // nth_element puts just the middle value in its place, which is cheaper than a full sort. With
  // an even count it is the upper of the two middle values: index 2 of 4.
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  imaging::PngEncoder encoder;
  std::printf("%-36s %4s | %10s | %10s | %10s | %17s\n", "", "", "thumbnail", "gray", "both",
              "bytes, both files");
  std::printf("%-36s %4s | %10s | %10s | %10s | %8s %8s | %s\n", "set", "pics", "ms", "ms", "ms",
              "ours", "Up, 6", "size ratio: total, worst (picture), bound");
  std::vector<std::string> verdicts;
  const std::vector<PictureSet> sets = pictureSets();
  for (const PictureSet& set : sets) {
    if (set.canvases.empty()) {
      std::printf("%-36s    0 (pictures not installed)\n", set.name.c_str());
      continue;
    }
    // The single 20 MP picture is timed longest: its figure is the one with a target.
    const double seconds = set.canvases.size() == 1 ? 2.0 : 0.05;
    double thumbOurs = 0, grayOurs = 0, worst = 0;
    std::size_t bytesOurs = 0, bytesRef = 0;
    std::string worstName;
    for (const Canvas& canvas : set.canvases) {
      const std::size_t ours = encoder.encodeThumbnail(canvas.rgba)->size() +
                               encoder.encodeGray(canvas.gray, 400, 400)->size();
      const std::size_t ref = formerSize(canvas);
      bytesOurs += ours;
      bytesRef += ref;
      if (double(ours) / double(ref) > worst) {
        worst = double(ours) / double(ref);
        worstName = canvas.name;
      }
      thumbOurs += millisecondsPerCall([&] { return encoder.encodeThumbnail(canvas.rgba)->size(); },
                                       seconds);
      grayOurs += millisecondsPerCall(
          [&] { return encoder.encodeGray(canvas.gray, 400, 400)->size(); }, seconds);
    }
    const double n = static_cast<double>(set.canvases.size());
    std::printf(
        "%-36s %4zu | %10.2f | %10.2f | %10.2f | %8zu %8zu | %.4f, %.4f "
        "(%s), <= %.2f\n",
        set.name.c_str(), set.canvases.size(), thumbOurs / n, grayOurs / n,
        (thumbOurs + grayOurs) / n, static_cast<std::size_t>(double(bytesOurs) / n),
        static_cast<std::size_t>(double(bytesRef) / n), double(bytesOurs) / double(bytesRef), worst,
        worstName.c_str(), set.sizeBound);
    char verdict[200];
    std::snprintf(verdict, sizeof verdict, "  sizes, %s: worst %.4f <= %.2f (%s)", set.name.c_str(),
                  worst, set.sizeBound, worst <= set.sizeBound ? "met" : "NOT met");
    verdicts.emplace_back(verdict);
    if (set.canvases.size() == 1) {
      const double both = thumbOurs + grayOurs;
      std::snprintf(verdict, sizeof verdict, "  both encodes, %s: %.2f ms <= %.0f ms (%s)",
                    set.name.c_str(), both, kTargetMilliseconds,
                    both <= kTargetMilliseconds ? "met" : "NOT met");
      verdicts.emplace_back(verdict);
    }
  }
  std::printf("\nTimes are medians per picture, averaged over the set; bytes are per picture.\n");

  std::printf(
      "\nOther settings: the deflate passes of both encodes in ms, and the size ratio to Up "
      "with level 6, total and worst picture\n%-40s",
      "");
  for (const PictureSet& set : sets) {
    if (!set.canvases.empty()) std::printf(" | %-24.24s", set.name.c_str());
  }
  std::printf("\n");
  for (const candidates::Candidate& candidate : candidates::all()) {
    std::printf("%-40s", candidate.name);
    for (const PictureSet& set : sets) {
      if (set.canvases.empty()) continue;
      const double seconds = set.canvases.size() > 20 ? 0.01 : 0.05;
      double milliseconds = 0, total = 0, totalRef = 0, worst = 0;
      for (const Canvas& canvas : set.canvases) {
        // The colour bytes as an opaque thumbnail stores them (alpha left out for all alike).
        Bytes rgb(kPixels * 3);
        for (std::size_t i = 0; i < kPixels; ++i) std::copy_n(&canvas.rgba[4 * i], 3, &rgb[3 * i]);
        auto filtered = [&](const Bytes& raw, std::size_t rowBytes, std::size_t bpp) {
          return candidate.filter == candidates::Filter::kUp
                     ? candidates::upRows(raw, rowBytes)
                     : candidates::leastSumRows(raw, rowBytes, bpp);
        };
        const Bytes rgbRows = filtered(rgb, 1200, 3), grayRows = filtered(canvas.gray, 400, 1);
        const std::size_t bytes =
            candidate.deflate(rgbRows) + candidate.deflate(grayRows) + 2 * kFraming;
        const std::size_t ref = candidates::libdeflate(6, candidates::upRows(rgb, 1200)) +
                                candidates::libdeflate(6, candidates::upRows(canvas.gray, 400)) +
                                2 * kFraming;
        total += double(bytes);
        totalRef += double(ref);
        worst = std::max(worst, double(bytes) / double(ref));
        milliseconds += millisecondsPerCall(
            [&] { return candidate.deflate(rgbRows) + candidate.deflate(grayRows); }, seconds);
      }
      std::printf(" | %6.2f %.3f %.3f        ", milliseconds / double(set.canvases.size()),
                  total / totalRef, worst);
    }
    std::printf("\n");
  }
  std::printf("\nTargets:\n");
  for (const std::string& verdict : verdicts) std::printf("%s\n", verdict.c_str());
  return 0;
}
