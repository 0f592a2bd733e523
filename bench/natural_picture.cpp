/*
 * Computes a photograph-like picture one row at a time and feeds the rows to libjpeg or libpng.
 * Every pixel is a function of its position and the picture size: hashed lattice points are
 * interpolated into noise, octaves of that are summed, and naturalRow turns the sums into
 * brightness, two slow colour shifts and grain. As no state passes between rows, a row can be
 * produced again with the same bytes, which the interlaced PNG path depends on.
 */
#include "natural_picture.h"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace bench {
namespace {

// Hashes a grid point to a value from 0 to 1. The arithmetic is unsigned so that overflow wraps as
// defined, and equal arguments give equal values without a stored table.
double lattice(int i, int j, unsigned seed) {
  std::uint32_t n = static_cast<std::uint32_t>(i) * 374761393u +
                    static_cast<std::uint32_t>(j) * 668265263u + seed * 1442695041u;
  n = (n ^ (n >> 13)) * 1274126177u;
  return ((n ^ (n >> 16)) & 0xFFFF) / 65535.0;
}

double valueNoise(double x, double y, unsigned seed) {
  const int xi = static_cast<int>(std::floor(x));
  const int yi = static_cast<int>(std::floor(y));
  double fx = x - xi;
  double fy = y - yi;
  // Smoothstep flattens the slope at both ends of a cell, so neighbouring cells join without a
  // crease: 0.25 becomes 0.0625 * 2.5 = 0.156, and 0.5 stays 0.5.
  fx = fx * fx * (3 - 2 * fx);
  fy = fy * fy * (3 - 2 * fy);
  const double a = lattice(xi, yi, seed), b = lattice(xi + 1, yi, seed);
  const double c = lattice(xi, yi + 1, seed), d = lattice(xi + 1, yi + 1, seed);
  return a + (b - a) * fx + (c - a) * fy + (a - b - c + d) * fx * fy;
}

double fractal(double x, double y, unsigned seed, int octaves) {
  double sum = 0, amplitude = 0.5, frequency = 1.0;
  for (int o = 0; o < octaves; ++o) {
    // Each octave takes its own seed, so its grid is unrelated to the others. The amplitudes 1/2,
    // 1/4, 1/8 and so on keep the sum below 1.
    sum += amplitude * valueNoise(x * frequency, y * frequency, seed + o);
    amplitude *= 0.5;
    frequency *= 2;
  }
  return sum;
}

std::uint8_t clampByte(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); }

// One row of RGB, features scaled to the picture so a large one looks like a sharper photo.
void naturalRow(std::uint32_t width, std::uint32_t height, std::uint32_t y, std::uint8_t* rgb) {
  // The longer side spans 8 noise cells. At 4000 pixels one step is 0.002, so a cell of the first
  // octave is 500 pixels wide.
  const double scale = 8.0 / std::max(width, height);
  std::uint32_t grain = y * 2654435761u;
  for (std::uint32_t x = 0; x < width; ++x) {
    const double u = x * scale, v = y * scale;
    // Sharpened luminance: a soft step makes object edges.
    const double l = fractal(u, v, 1, 10);
    // Luminance lies between 25 and 229, with l = 0.5 giving 127. That leaves room for the colour
    // shifts before clampByte cuts them off.
    const double lum = 255 * (0.5 + 0.5 * std::tanh(6 * (l - 0.5))) * 0.8 + 25;
    const double warm = fractal(u * 0.5, v * 0.5, 40, 3) - 0.5;
    const double green = fractal(u * 0.5, v * 0.5, 80, 3) - 0.5;
    grain = grain * 1664525u + 1013904223u;
    // The top three bits give 0 to 7, hence -3.5 to 3.5. All three channels share the value, so
    // grain alters brightness and not hue.
    const double noise = static_cast<double>(grain >> 29) - 3.5;
    rgb[3 * x] = clampByte(lum + 90 * warm + noise);
    rgb[3 * x + 1] = clampByte(lum + 60 * green + noise);
    rgb[3 * x + 2] = clampByte(lum - 90 * warm - 30 * green + noise);
  }
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::unique_ptr<std::FILE, FileCloser> create(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) throw std::runtime_error("cannot create " + path.string());
  return file;
}

// libpng requires an error handler that does not return; throwing hands its message to the caller.
[[noreturn]] void onPngError(png_structp, png_const_charp message) {
  throw std::runtime_error(message);
}

}  // namespace

void writeNaturalJpeg(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                      JpegKind kind) {
  auto file = create(path);
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file.get());
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  // Set before jpeg_set_defaults, which derives the file's colour space from it.
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);  // Y'CbCr with 2x2 luma sampling: 4:2:0
  jpeg_set_quality(&cinfo, 90, TRUE);
  // Has to follow jpeg_set_defaults, which resets the scan script to a sequential one.
  if (kind == JpegKind::kProgressive420) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<std::uint8_t> row(std::size_t{width} * 3);
  while (cinfo.next_scanline < height) {
    naturalRow(width, height, cinfo.next_scanline, row.data());
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
}

void writeNaturalPng(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                     PngKind kind) {
  auto file = create(path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onPngError, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file.get());
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB,
               kind == PngKind::kAdam7 ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // libpng takes every full row once per pass and keeps the pass's pixels of it.
  const int passes = png_set_interlace_handling(png);
  std::vector<std::uint8_t> row(std::size_t{width} * 3);
  for (int pass = 0; pass < passes; ++pass) {
    for (std::uint32_t y = 0; y < height; ++y) {
      // With Adam7 there are seven passes, so every row is computed seven times and has to come
      // out the same each time.
      naturalRow(width, height, y, row.data());
      png_write_row(png, row.data());
    }
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
}

}  // namespace bench
