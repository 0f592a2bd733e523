#pragma once

// libjpeg-turbo's jpeg_read_coefficients on an in-memory file, each warning a failure as in the
// decoder: the oracle the own baseline decoder is held to. Shared by the tests, the differential
// fuzz target and the decoding benchmark.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imaging/jpeg_coefficients.h"
#include "imaging/jpeg_error_box.h"

namespace jpegtest {

struct LibjpegCoefficients {
  std::optional<std::string> failure;  // libjpeg's message when it fails
  std::vector<imaging::jpeg::CoefficientPlane> planes;
};

inline LibjpegCoefficients libjpegCoefficients(const std::uint8_t* data, std::size_t size) {
  LibjpegCoefficients out;
  imaging::jpeg::ErrorBox errors;
  jpeg_decompress_struct cinfo{};
  cinfo.err = &errors.manager;
  jvirt_barray_ptr* arrays = nullptr;
  const bool read = imaging::jpeg::runBoxed(errors, [&] {
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    arrays = jpeg_read_coefficients(&cinfo);
  });
  if (read) {
    for (int c = 0; c < cinfo.num_components; ++c) {
      const jpeg_component_info& info = cinfo.comp_info[c];
      imaging::jpeg::CoefficientPlane plane;
      plane.widthInBlocks = info.width_in_blocks;
      plane.heightInBlocks = info.height_in_blocks;
      plane.blocks = std::make_unique<std::int16_t[]>(plane.size());
      for (JDIMENSION y = 0; y < info.height_in_blocks; ++y) {
        // No error is possible here: every row exists and is read in order.
        JBLOCKARRAY row = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                           arrays[c], y, 1, FALSE);
        for (JDIMENSION x = 0; x < info.width_in_blocks; ++x) {
          std::copy_n(row[0][x], 64,
                      plane.blocks.get() + (std::size_t{y} * plane.widthInBlocks + x) * 64);
        }
      }
      out.planes.push_back(std::move(plane));
    }
  } else {
    out.failure = errors.message;
  }
  jpeg_destroy_decompress(&cinfo);
  return out;
}

// Whether the file holds 0xFF 0xFF (0xFF...) 0x00 behind its first SOS marker: not a stuffed
// byte by T.81, but one 0xFF data byte to libjpeg-turbo's reader, which the own decoder follows;
// libjpeg-turbo's fast Huffman path first takes the run for a marker and decodes zero bits into
// the MCU before its slow path decodes the MCU again, leaving those coefficients behind where the
// second pass finds zeros. The blocks of such a file are not held against libjpeg's.
inline bool hasFillBeforeAStuffedByte(const std::uint8_t* data, std::size_t size) {
  std::size_t i = 2;
  while (i + 1 < size && !(data[i] == 0xFF && data[i + 1] == 0xDA)) ++i;
  for (; i + 2 < size; ++i) {
    if (data[i] != 0xFF || data[i + 1] != 0xFF) continue;
    std::size_t j = i + 1;
    while (j < size && data[j] == 0xFF) ++j;
    if (j < size && data[j] == 0x00) return true;
  }
  return false;
}

// Where the own decoder and libjpeg part on the same bytes: empty when they agree. A clean
// decoding must be libjpeg's, block for block; a failure must be libjpeg's too; bytes the own
// decoder leaves to libjpeg's judgement must give libjpeg's blocks when libjpeg takes them.
inline std::string disagreement(const imaging::jpeg::BaselineCoefficients& own,
                                const LibjpegCoefficients& libjpeg, const std::uint8_t* data,
                                std::size_t size) {
  using imaging::jpeg::ScanOutcome;
  const ScanOutcome outcome = own.result.outcome;
  if (outcome == ScanOutcome::kFailed) {
    return libjpeg.failure ? ""
                           : "own decoder failed (" + own.result.failure + "), libjpeg did not";
  }
  if (libjpeg.failure) {
    return outcome == ScanOutcome::kIrregular
               ? ""
               : "libjpeg failed (" + *libjpeg.failure + "), own decoder did not";
  }
  if (own.planes.size() != libjpeg.planes.size()) return "component counts differ";
  if (hasFillBeforeAStuffedByte(data, size)) return "";
  for (std::size_t c = 0; c < own.planes.size(); ++c) {
    const auto& a = own.planes[c];
    const auto& b = libjpeg.planes[c];
    if (a.widthInBlocks != b.widthInBlocks || a.heightInBlocks != b.heightInBlocks) {
      return "component " + std::to_string(c) + ": block counts differ";
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a.blocks[i] != b.blocks[i]) {
        const std::size_t block = i / 64;
        return "component " + std::to_string(c) + ", block (" +
               std::to_string(block % a.widthInBlocks) + ", " +
               std::to_string(block / a.widthInBlocks) + "), coefficient " +
               std::to_string(i % 64) + ": " + std::to_string(a.blocks[i]) + " against libjpeg's " +
               std::to_string(b.blocks[i]);
      }
    }
  }
  return "";
}

}  // namespace jpegtest
