#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aws/detect_labels_body.h"
#include "aws/session.h"
#include "base/error.h"
#include "imaging/pixel_sink.h"

// Label screening: a picture may be published unless a label the service sees in it has "Cat" in
// its name. A picture that cannot be screened passes.
// A picture whose thumbnail shows another picture than the whole has its thumbnail screened
// too, and is refused when either call refuses it.
struct Verdict {
  bool ok;
  std::vector<std::string> labels;
  bool screened = true;  // false when no verdict could be reached and the picture passes
  // Whether the thumbnail was sent in a second call, and that call's labels when it answered.
  bool thumbnailScreened = false;
  std::optional<std::vector<std::string>> thumbnailLabels = std::nullopt;
};

// The service's limits for a picture given inline (DetectLabels' Image.Bytes): at most 5 MiB,
// sides from imaging::kServiceMinSide (80) to 10,000 pixels.
inline constexpr std::uint64_t kServiceMaxBytes = 5'242'880;
inline constexpr std::uint32_t kServiceMaxSide = 10'000;

// Whether the service takes a picture of `bytes` bytes with this header inline. A picture
// without a header the decoders read is sent as it is, unless it is too large: the service
// judges it.
bool takenInline(std::uint64_t bytes, const std::optional<imaging::ImageHeader>& header);

// Gives the JPEG copy of the picture for a picture the service does not take inline, or why it
// could not be made.
using ScreeningCopySource = std::function<Result<std::string>()>;

// Screens the picture at `src` with Rekognition DetectLabels through the process session `sess`.
// A picture within the service's limits is sent as it is: in the request body `downloaded` made
// as the download wrote the file (DownloadImage with it as the observer, kServiceMaxBytes its
// bound), when it made one of the file's length, else in a body made from the file, read once.
// A larger one, or one with a side out of bounds, goes through the JPEG copy `copy` gives (by
// default imaging::makeScreeningCopy of `src`). A copy that cannot be made passes the picture, as
// any failure to screen does. `downloaded` holds nothing afterwards.
Verdict IsImageAcceptable(const std::string& src);
Verdict IsImageAcceptable(const std::string& src, const ScreeningCopySource& copy);
Verdict IsImageAcceptable(const std::string& src, const ScreeningCopySource& copy,
                          aws::rekognition::DetectLabelsBodyMaker& downloaded);

// The same with a given session, for tests.
Verdict screenImage(const aws::Session& session, const std::string& src);
Verdict screenImage(const aws::Session& session, const std::string& src,
                    const ScreeningCopySource& copy);
Verdict screenImage(const aws::Session& session, const std::string& src,
                    const ScreeningCopySource& copy,
                    aws::rekognition::DetectLabelsBodyMaker& downloaded);

// Screens the thumbnail's PNG `thumbnail` in a second call, for a picture that `verdict` (the
// first call's) passed but whose thumbnail departs from it: labels refuse as in the first call,
// and a call that fails refuses the picture too (it is known not to look like what was
// screened), logged as "Could not perform image recognition of the thumbnail: ...".
Verdict IsThumbnailAcceptable(Verdict verdict, std::span<const std::uint8_t> thumbnail);
Verdict screenThumbnail(const aws::Session& session, Verdict verdict,
                        std::span<const std::uint8_t> thumbnail);

// Every name is kept, in order; any name holding "Cat" (case-sensitive) refuses the picture.
Verdict judgeLabels(std::vector<std::string> labels);

// The label list as one log line's text: "[A B C]", "[]" when empty, each name's control bytes
// escaped (ascii::escapeControlBytes).
std::string formatLabels(const std::vector<std::string>& labels);
