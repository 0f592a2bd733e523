#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "aws/session.h"

// Label screening: a picture may be published unless a label the service sees in it has "Cat" in
// its name. A picture that cannot be screened passes.
struct Verdict {
  bool ok;
  std::vector<std::string> labels;
};

// The service's limits for a picture given inline (DetectLabels' Image.Bytes): at most 5 MiB,
// sides from 80 to 10,000 pixels.
inline constexpr std::uint64_t kServiceMaxBytes = 5'242'880;
inline constexpr std::uint32_t kServiceMaxSide = 10'000;
inline constexpr std::uint32_t kServiceMinSide = 80;

// Screens the picture at `src` with Rekognition DetectLabels through the process session `sess`.
// A picture within the service's limits is sent as it is, read from the file as the request is
// signed and sent; a larger one, or one with a side out of bounds, through a JPEG copy of it
// (imaging::makeScreeningCopy). A copy that cannot be made passes the picture, as any failure to
// screen does.
Verdict IsImageAcceptable(const std::string& src);

// The same with a given session, for tests.
Verdict screenImage(const aws::Session& session, const std::string& src);

// Every name is kept, in order; any name holding "Cat" (case-sensitive) refuses the picture.
Verdict judgeLabels(std::vector<std::string> labels);

// The label list as one log line's text: "[A B C]", "[]" when empty, each name's control bytes
// escaped (ascii::escapeControlBytes).
std::string formatLabels(const std::vector<std::string>& labels);
