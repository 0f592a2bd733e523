#include "imaging/jpeg_frame.h"

#include <array>
#include <cstring>
#include <span>
#include <string>

#include "imaging/jpeg_error.h"

namespace imaging::jpeg {
namespace {

// Marker codes of ITU-T T.81 Table B.1.
constexpr int kSoi = 0xD8;
constexpr int kEoi = 0xD9;
constexpr int kSos = 0xDA;
constexpr int kDhp = 0xDE;
constexpr int kApp0 = 0xE0;
constexpr int kApp14 = 0xEE;
constexpr int kTem = 0x01;

bool isRestart(int marker) { return marker >= 0xD0 && marker <= 0xD7; }

// SOF0-15 without DHT (0xC4) and DAC (0xCC), which share the range.
bool isFrameMarker(int marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xCC;
}

CodingProcess processOf(int marker) {
  switch (marker) {
    case 0xC0:
    case 0xC1:
      return CodingProcess::kSequentialHuffman;
    case 0xC2:
      return CodingProcess::kProgressiveHuffman;
    case 0xC3:
      return CodingProcess::kLossless;
    case 0xC8:
      return CodingProcess::kReserved;
    case 0xC5:
    case 0xC6:
    case 0xC7:
    case kDhp:
      return CodingProcess::kHierarchical;
    default:
      return CodingProcess::kArithmetic;
  }
}

// Byte access to the file for the few marker segments read here; libjpeg reads the rest.
class MarkerReader {
 public:
  explicit MarkerReader(std::FILE* file) : file_(file) {}

  int byte() { return std::getc(file_); }

  std::optional<std::uint16_t> word() {
    int high = byte();
    int low = byte();
    if (high == EOF || low == EOF) return std::nullopt;
    return static_cast<std::uint16_t>(high << 8 | low);
  }

  // A marker where one must start: 0xFF, any fill bytes 0xFF, the code (T.81 B.1.1.2).
  std::optional<int> marker() {
    if (byte() != 0xFF) return std::nullopt;
    int code = byte();
    while (code == 0xFF) code = byte();
    if (code == EOF) return std::nullopt;
    return code;
  }

  // Reads the segment length and what follows it, up to `wanted` bytes of the body; leaves the
  // position at the end of the segment.
  template <std::size_t N>
  std::optional<std::size_t> segment(std::array<std::uint8_t, N>& head) {
    auto length = word();
    if (!length || *length < 2) return std::nullopt;
    std::size_t body = *length - 2u;
    std::size_t read = std::fread(head.data(), 1, std::min(body, N), file_);
    if (read < std::min(body, N)) return std::nullopt;
    if (body > read && std::fseek(file_, static_cast<long>(body - read), SEEK_CUR) != 0) {
      return std::nullopt;
    }
    return body;
  }

  bool atEnd() { return std::feof(file_) != 0; }

 private:
  std::FILE* file_;
};

// The segments that choose the colour model, recognised as libjpeg does (JFIF APP0 with at
// least 14 bytes, Adobe APP14 with at least 12).
void noteColourMarker(int marker, std::span<const std::uint8_t> body, ColourMarkers& colour) {
  if (marker == kApp0 && body.size() >= 14 && std::memcmp(body.data(), "JFIF\0", 5) == 0) {
    colour.sawJfif = true;
  }
  if (marker == kApp14 && body.size() >= 12 && std::memcmp(body.data(), "Adobe", 5) == 0) {
    colour.sawAdobe = true;
  }
}

std::string samplingText(const FrameHeader& frame) {
  std::string text;
  for (const auto& component : frame.components) {
    if (!text.empty()) text += ' ';
    text += std::to_string(component.h) + "x" + std::to_string(component.v);
  }
  return text;
}

// Luma factors (H, V) of 4:4:4, 4:4:0, 4:2:2, 4:2:0, 4:1:1 and 4:1:0 over 1x1 chroma.
bool isLumaSampling(const FrameComponent& c) {
  return (c.h == 1 && (c.v == 1 || c.v == 2)) || (c.h == 2 && (c.v == 1 || c.v == 2)) ||
         (c.h == 4 && (c.v == 1 || c.v == 2));
}

bool isFullResolution(const FrameComponent& c) { return c.h == 1 && c.v == 1; }

bool isSupportedSampling(const FrameHeader& frame) {
  const auto& c = frame.components;
  switch (c.size()) {
    case 1:
      // A single component forms its own non-interleaved scan: its factors do not matter.
      return true;
    case 3:
      return isLumaSampling(c[0]) && isFullResolution(c[1]) && isFullResolution(c[2]);
    case 4:
      // CMYK and YCCK: either all at full resolution, or the two chroma planes subsampled the
      // way a Y'CbCr picture may be, with K at the resolution of Y.
      return isLumaSampling(c[0]) && isFullResolution(c[1]) && isFullResolution(c[2]) &&
             c[3].h == c[0].h && c[3].v == c[0].v;
    default:
      return false;
  }
}

}  // namespace

Status checkFrame(const FrameHeader& frame) {
  switch (frame.process) {
    case CodingProcess::kSequentialHuffman:
    case CodingProcess::kProgressiveHuffman:
      break;
    case CodingProcess::kLossless:
      return unsupportedJpeg("lossless coding");
    case CodingProcess::kHierarchical:
      return unsupportedJpeg("hierarchical coding");
    case CodingProcess::kArithmetic:
      return unsupportedJpeg("arithmetic coding");
    case CodingProcess::kReserved:
      return unsupportedJpeg("reserved frame type JPG");
  }
  if (frame.precision != 8)
    return unsupportedJpeg(std::to_string(frame.precision) + "-bit samples");
  std::size_t count = frame.components.size();
  if (count != 1 && count != 3 && count != 4) {
    return unsupportedJpeg(std::to_string(count) + " components");
  }
  for (const auto& component : frame.components) {
    if (component.h < 1 || component.h > 4 || component.v < 1 || component.v > 4) {
      return invalidJpeg("sampling factor outside 1 to 4");
    }
  }
  if (!isSupportedSampling(frame)) {
    return unsupportedJpeg("sampling factors " + samplingText(frame));
  }
  return {};
}

std::optional<FrameScan> scanToFrameHeader(std::FILE* file) {
  MarkerReader reader(file);
  if (reader.byte() != 0xFF || reader.byte() != kSoi) return std::nullopt;
  FrameScan scan;
  for (;;) {
    auto marker = reader.marker();
    if (!marker || *marker == kSoi || *marker == kEoi || *marker == kSos) return std::nullopt;
    // Parameterless markers carry no length; libjpeg passes over them too.
    if (isRestart(*marker) || *marker == kTem) continue;
    std::array<std::uint8_t, 14> head{};
    if (isFrameMarker(*marker) || *marker == kDhp) {
      // T.81 B.2.2: P, Y, X, Nf, then Nf times (C, H<<4|V, Tq).
      auto length = reader.word();
      if (!length || *length < 8) return std::nullopt;
      std::array<std::uint8_t, 6> fixed{};
      if (std::fread(fixed.data(), 1, fixed.size(), file) != fixed.size()) return std::nullopt;
      std::size_t count = fixed[5];
      if (*length != 8 + 3 * count) return std::nullopt;
      FrameHeader& frame = scan.frame;
      frame.process = processOf(*marker);
      frame.precision = fixed[0];
      frame.height = static_cast<std::uint32_t>(fixed[1] << 8 | fixed[2]);
      frame.width = static_cast<std::uint32_t>(fixed[3] << 8 | fixed[4]);
      for (std::size_t i = 0; i < count; ++i) {
        std::array<std::uint8_t, 3> component{};
        if (std::fread(component.data(), 1, component.size(), file) != component.size()) {
          return std::nullopt;
        }
        frame.components.push_back({component[0], static_cast<std::uint8_t>(component[1] >> 4),
                                    static_cast<std::uint8_t>(component[1] & 0x0F)});
      }
      return scan;
    }
    auto body = reader.segment(head);
    if (!body) return std::nullopt;
    noteColourMarker(*marker, std::span(head).first(std::min(*body, head.size())), scan.colour);
  }
}

Result<ColourMarkers> walkRestOfFile(std::FILE* file, ColourMarkers soFar) {
  MarkerReader reader(file);
  ColourMarkers colour = soFar;
  bool sawScan = false;
  auto premature = [&reader]() {
    return invalidJpeg(reader.atEnd() ? "Premature end of JPEG file" : "bad marker structure");
  };
  for (;;) {
    auto marker = reader.marker();
    if (!marker) return premature();
    if (*marker == kEoi) {
      if (!sawScan) return invalidJpeg("Invalid JPEG file structure: missing SOS marker");
      return colour;
    }
    if (isRestart(*marker) || *marker == kTem) continue;
    if (*marker == kSoi || isFrameMarker(*marker)) return invalidJpeg("second frame header");
    std::array<std::uint8_t, 14> head{};
    auto body = reader.segment(head);
    if (!body) return premature();
    if (!sawScan) {
      noteColourMarker(*marker, std::span(head).first(std::min(*body, head.size())), colour);
    }
    if (*marker != kSos) continue;
    sawScan = true;
    // Entropy-coded data runs to the next marker that is neither a stuffed zero nor a restart
    // marker (T.81 B.1.1.5, F.1.2.3).
    for (;;) {
      int b = reader.byte();
      if (b == EOF) return premature();
      if (b != 0xFF) continue;
      int code = reader.byte();
      while (code == 0xFF) code = reader.byte();
      if (code == EOF) return premature();
      if (code == 0 || isRestart(code)) continue;
      // Step back to the marker so the outer loop reads it.
      if (std::fseek(file, -2, SEEK_CUR) != 0) return premature();
      break;
    }
  }
}

}  // namespace imaging::jpeg
