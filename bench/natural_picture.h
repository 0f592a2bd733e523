#pragma once

#include <cstdint>
#include <filesystem>

// Synthetic pictures with the statistics of photographs: smooth regions, edges and detail at
// every scale (fractal value noise, amplitude falling with frequency), colour varying slowly
// against luminance, a little sensor grain. Written row by row, never held whole.
namespace bench {

enum class JpegKind { kBaseline420, kProgressive420 };
enum class PngKind { kSequential, kAdam7 };

void writeNaturalJpeg(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                      JpegKind kind);
void writeNaturalPng(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                     PngKind kind = PngKind::kSequential);

}  // namespace bench
