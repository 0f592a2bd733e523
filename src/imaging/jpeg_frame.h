#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "base/error.h"

namespace imaging::jpeg {

// Coding processes of ITU-T T.81 Annex B, as far as the frame marker tells them apart.
enum class CodingProcess {
  kSequentialHuffman,   // SOF0 baseline, SOF1 extended
  kProgressiveHuffman,  // SOF2
  kLossless,            // SOF3
  kHierarchical,        // SOF5-7 and DHP
  kArithmetic,          // SOF9-15
  kReserved,            // JPG (0xC8)
};

struct FrameComponent {
  std::uint8_t id = 0;
  std::uint8_t h = 0;  // horizontal sampling factor
  std::uint8_t v = 0;  // vertical sampling factor
};

struct FrameHeader {
  CodingProcess process = CodingProcess::kSequentialHuffman;
  int precision = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<FrameComponent> components;
};

// What the markers in front of the first scan say about the colour model.
struct ColourMarkers {
  bool sawJfif = false;
  bool sawAdobe = false;
};

struct FrameScan {
  FrameHeader frame;
  ColourMarkers colour;  // as far as seen before the frame header
};

// Refuses what the decoder does not take: other processes, precisions, component counts and
// chroma samplings.
Status checkFrame(const FrameHeader& frame);

// Reads the marker segments from the file's current position (the SOI marker) up to the first
// frame header and leaves the position behind it. Gives nothing when the markers stop making
// sense before that; libjpeg then reports the fault in its own words.
std::optional<FrameScan> scanToFrameHeader(std::FILE* file);

// For a frame that declares no lines or no columns (libjpeg refuses those): walks the rest of
// the file from behind the frame header to EOI, so a cut or malformed file still fails, and
// completes the colour markers seen before the first scan.
Result<ColourMarkers> walkRestOfFile(std::FILE* file, ColourMarkers soFar);

}  // namespace imaging::jpeg
