#include "intake/screening.h"

#include "aws/rekognition.h"
#include "base/ascii.h"
#include "base/input_file.h"
#include "base/log.h"
#include "imaging/image_decoder.h"
#include "imaging/screening_copy.h"
#include "net/body_file.h"

namespace {

// The picture's header as the decoders read it; none for a file without one.
std::optional<imaging::ImageHeader> headerOf(const std::string& src) {
  auto input = InputFile::open(src, FileErrors{net::kReadError});
  if (!input) return std::nullopt;
  const auto header = imaging::readImageHeader(input->stream());
  if (!header) return std::nullopt;
  return *header;
}

// A picture that cannot be screened goes on: a warning, as it may be published unscreened.
Verdict passWithLine(std::string_view line) {
  logging::warn(line);
  return {true, {}, false};
}

// The line's own line end follows the message, even when the message ends in one.
Verdict recognitionFailed(const Error& error) {
  return passWithLine("Could not perform image recognition: " + error.forLog());
}

Verdict judgeAnswer(Result<std::vector<std::string>> labels) {
  if (!labels) {
    // The picture's file failed to be read for the request's body.
    if (labels.error().kind == ErrorKind::LocalIo) {
      return passWithLine("Could not read image for recognition");
    }
    return recognitionFailed(labels.error());
  }
  return judgeLabels(std::move(*labels));
}

}  // namespace

bool takenInline(std::uint64_t bytes, const std::optional<imaging::ImageHeader>& header) {
  if (bytes > kServiceMaxBytes) return false;
  if (!header) return true;
  for (std::uint32_t side : {header->width, header->height}) {
    if (side > kServiceMaxSide || side < imaging::kServiceMinSide) return false;
  }
  return true;
}

Verdict judgeLabels(std::vector<std::string> labels) {
  Verdict verdict{true, std::move(labels)};
  for (const std::string& name : verdict.labels) {
    if (name.find("Cat") != std::string::npos) verdict.ok = false;
  }
  return verdict;
}

std::string formatLabels(const std::vector<std::string>& labels) {
  std::string out = "[";
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out.append(ascii::escapeControlBytes(labels[i]));
  }
  out.push_back(']');
  return out;
}

Verdict screenImage(const aws::Session& session, const std::string& src) {
  return screenImage(session, src, [&src] { return imaging::makeScreeningCopy(src); });
}

Verdict screenImage(const aws::Session& session, const std::string& src,
                    const ScreeningCopySource& copySource) {
  // Never begun, so the file is read.
  aws::rekognition::DetectLabelsBodyMaker nothingMade(0);
  return screenImage(session, src, copySource, nothingMade);
}

Verdict screenImage(const aws::Session& session, const std::string& src,
                    const ScreeningCopySource& copySource,
                    aws::rekognition::DetectLabelsBodyMaker& downloaded) {
  const net::BodyFile file(src);
  // The body the download made, if it made one of this file's length; the maker holds nothing
  // after this.
  std::optional<aws::rekognition::DetectLabelsBody> made = downloaded.finish(file.size());
  if (!file.isOpen()) return passWithLine("Could not open image for recognition");
  if (!file.status()) return passWithLine("Could not read image for recognition");
  // What cannot be read (a directory) is known before the picture is looked at.
  char first = 0;
  if (file.size() > 0 && !file.read(0, std::span(&first, 1))) {
    return passWithLine("Could not read image for recognition");
  }
  // The header is read only when the size leaves the question open.
  if (file.size() <= kServiceMaxBytes && takenInline(file.size(), headerOf(src))) {
    return judgeAnswer(made ? aws::rekognition::detectLabels(session, *made)
                            : aws::rekognition::detectLabels(session, file));
  }
  made.reset();
  // The service refuses such a picture outright, so it is screened through a copy it takes.
  const auto copy = copySource();
  if (!copy) return recognitionFailed(copy.error());
  return judgeAnswer(aws::rekognition::detectLabels(session, aws::rekognition::BytesBody(*copy)));
}

Verdict screenThumbnail(const aws::Session& session, Verdict verdict,
                        std::span<const std::uint8_t> thumbnail) {
  verdict.thumbnailScreened = true;
  auto labels = aws::rekognition::detectLabels(
      session, aws::rekognition::BytesBody(std::string_view(
                   reinterpret_cast<const char*>(thumbnail.data()), thumbnail.size())));
  if (!labels) {
    // Not a pass-on: the picture is refused.
    logging::warn("Could not perform image recognition of the thumbnail: " +
                  labels.error().forLog());
    verdict.ok = false;
    return verdict;
  }
  const Verdict second = judgeLabels(std::move(*labels));
  verdict.ok = second.ok;
  verdict.thumbnailLabels = second.labels;
  return verdict;
}

Verdict IsImageAcceptable(const std::string& src) { return screenImage(aws::sess, src); }

Verdict IsImageAcceptable(const std::string& src, const ScreeningCopySource& copy) {
  return screenImage(aws::sess, src, copy);
}

Verdict IsImageAcceptable(const std::string& src, const ScreeningCopySource& copy,
                          aws::rekognition::DetectLabelsBodyMaker& downloaded) {
  return screenImage(aws::sess, src, copy, downloaded);
}

Verdict IsThumbnailAcceptable(Verdict verdict, std::span<const std::uint8_t> thumbnail) {
  return screenThumbnail(aws::sess, std::move(verdict), thumbnail);
}
