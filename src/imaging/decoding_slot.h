#pragma once

#include <mutex>

namespace imaging {

// The process's one full decoding at a time. A decoder takes the slot once the picture's header
// is read and its sink has started, and holds it to the end of the picture: so the memory
// libjpeg may take for a picture's whole-image buffers (jpeg::configuredMemoryLimit, half the
// function's memory) is one budget for the whole process, which no two decodings can each take
// whole, and two threads never hold two pictures' buffers at once. Reading a header takes no
// slot. A second decoding waits for the first to end.
class DecodingSlot {
 public:
  DecodingSlot();
  DecodingSlot(const DecodingSlot&) = delete;
  DecodingSlot& operator=(const DecodingSlot&) = delete;

 private:
  std::unique_lock<std::mutex> hold_;
};

}  // namespace imaging
