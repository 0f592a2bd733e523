#include "intake/screening.h"

#include <cstdio>

#include "aws/rekognition.h"
#include "base/ascii.h"
#include "base/input_file.h"
#include "imaging/image_decoder.h"
#include "imaging/screening_copy.h"
#include "net/body_file.h"

namespace {

void logText(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The picture's header as the decoders read it; none for a file without one.
std::optional<imaging::ImageHeader> headerOf(const std::string& src) {
  auto input = InputFile::open(src, FileErrors{net::kReadError});
  if (!input) return std::nullopt;
  const auto header = imaging::readImageHeader(input->stream());
  if (!header) return std::nullopt;
  return *header;
}

Verdict passWithLine(std::string_view line) {
  logText(line);
  return {true, {}};
}

// The format's own line end follows the message, even when the message ends in one.
Verdict recognitionFailed(const Error& error) {
  return passWithLine("Could not perform image recognition: " + error.forLog() + "\n");
}

Verdict judgeAnswer(Result<std::vector<std::string>> labels) {
  if (!labels) {
    // The picture's file failed to be read, for the request's hash or as it was sent.
    if (labels.error().kind == ErrorKind::LocalIo) {
      return passWithLine("Could not read image for recognition\n");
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
    if (side > kServiceMaxSide || side < kServiceMinSide) return false;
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
  const net::BodyFile file(src);
  if (!file.isOpen()) return passWithLine("Could not open image for recognition\n");
  if (!file.status()) return passWithLine("Could not read image for recognition\n");
  // What cannot be read (a directory) is known before the picture is looked at.
  char first = 0;
  if (file.size() > 0 && !file.read(0, std::span(&first, 1))) {
    return passWithLine("Could not read image for recognition\n");
  }
  // The header is read only when the size leaves the question open.
  if (file.size() <= kServiceMaxBytes && takenInline(file.size(), headerOf(src))) {
    return judgeAnswer(aws::rekognition::detectLabels(session, file));
  }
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
    logText("Could not perform image recognition of the thumbnail: " + labels.error().forLog() +
            "\n");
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

Verdict IsThumbnailAcceptable(Verdict verdict, std::span<const std::uint8_t> thumbnail) {
  return screenThumbnail(aws::sess, std::move(verdict), thumbnail);
}
