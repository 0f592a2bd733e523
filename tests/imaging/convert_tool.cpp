// Runs the thumbnail and grayscale stages on one picture, for the conformance script:
//   imaging_convert_tool PICTURE THUMBNAIL GRAY [PICTURE_GRAY]
// makes THUMBNAIL from PICTURE and GRAY from THUMBNAIL, as a request does, and PICTURE_GRAY
// straight from PICTURE. Prints the stage's error and exits 1 when a stage fails.
#include <cstdio>

#include "imaging/grayscale.h"
#include "imaging/resize.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s PICTURE THUMBNAIL GRAY [PICTURE_GRAY]\n", argv[0]);
    return 2;
  }
  if (auto resized = imaging::Resize(argv[1], argv[2]); !resized) {
    std::printf("Resize failed: %s\n", resized.error().message.c_str());
    return 1;
  }
  if (auto gray = imaging::Grayscale(argv[2], argv[3]); !gray) {
    std::printf("Grayscale conversion failed: %s\n", gray.error().message.c_str());
    return 1;
  }
  if (argc == 5) {
    if (auto gray = imaging::Grayscale(argv[1], argv[4]); !gray) {
      std::printf("Grayscale conversion failed: %s\n", gray.error().message.c_str());
      return 1;
    }
  }
  return 0;
}
