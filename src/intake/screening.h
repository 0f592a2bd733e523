#pragma once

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

// Screens the picture at `src` with Rekognition DetectLabels through the process session `sess`.
Verdict IsImageAcceptable(const std::string& src);

// The same with a given session, for tests.
Verdict screenImage(const aws::Session& session, const std::string& src);

// Every name is kept, in order; any name holding "Cat" (case-sensitive) refuses the picture.
Verdict judgeLabels(std::vector<std::string> labels);

// The label list as one log line's text: "[A B C]", "[]" when empty, each name's control bytes
// escaped (net::escapeControlBytes).
std::string formatLabels(const std::vector<std::string>& labels);
