// Measures how far each picture's thumbnail departs from its faithful view, as the handler's
// picture work does (a screening copy from the same decoding when the picture is not taken
// inline), for the calibration script:
//   imaging_departure_tool PICTURE...
// prints one line per picture: "departure WIDTHxHEIGHT PATH", with "none" when no view was made
// and "failed: MESSAGE" when the picture could not be decoded.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "base/input_file.h"
#include "imaging/image_error.h"
#include "imaging/screening_copy.h"
#include "imaging/thumbnail_maker.h"
#include "intake/screening.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PICTURE...\n", argv[0]);
    return 2;
  }
  imaging::ThumbnailMaker maker;
  for (int i = 1; i < argc; ++i) {
    std::error_code unknown;
    const std::uint64_t bytes = std::filesystem::file_size(argv[i], unknown);
    imaging::ImageHeader size;
    imaging::ScreeningCopySink copy([&](imaging::ImageHeader header) {
      size = header;
      return !takenInline(unknown ? 0 : bytes, header);
    });
    auto input = InputFile::open(argv[i], imaging::kSourceFileErrors);
    const Status decoded =
        input ? maker.decode(input->stream(), &copy, {}) : Status(std::unexpected(input.error()));
    if (!decoded) {
      std::printf("failed: %s %s\n", decoded.error().message.c_str(), argv[i]);
      continue;
    }
    const std::optional<double> departure = maker.departure();
    if (departure) {
      std::printf("%.3f %ux%u %s\n", *departure, size.width, size.height, argv[i]);
    } else {
      std::printf("none %ux%u %s\n", size.width, size.height, argv[i]);
    }
  }
  return 0;
}
