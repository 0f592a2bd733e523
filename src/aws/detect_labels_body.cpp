#include "aws/detect_labels_body.h"

#include <algorithm>
#include <string_view>

#include "base/base64.h"

namespace aws::rekognition {
namespace {

constexpr std::string_view kOpen = R"({"Image":{"Bytes":")";
constexpr std::string_view kClose = R"("}})";

}  // namespace

std::uint64_t detectLabelsBodySize(std::uint64_t imageBytes) {
  return kOpen.size() + base64::encodedLength(imageBytes) + kClose.size();
}

DetectLabelsBodyMaker::DetectLabelsBodyMaker(std::uint64_t maxImageBytes)
    : maxImageBytes_(maxImageBytes) {}

void DetectLabelsBodyMaker::begin(std::optional<std::uint64_t> length) {
  letGo();
  if (length && *length > maxImageBytes_) return;
  making_ = true;
  hash_ = crypto::Sha256();
  // Room for the whole body at once: growing by doubling would copy megabytes and, for a moment,
  // hold the body twice. Pages never written are never resident, so the bound costs nothing when
  // the length is unknown. The extra byte takes the NUL the encoder writes after its output.
  text_.reserve(detectLabelsBodySize(length.value_or(maxImageBytes_)) + 1);
  text_.append(kOpen);
}

void DetectLabelsBodyMaker::take(std::span<const std::byte> bytes) {
  if (!making_) return;
  if (bytes.size() > maxImageBytes_ - taken_) {
    letGo();
    return;
  }
  taken_ += bytes.size();
  std::string_view rest(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (cutBytes_ > 0) {
    const std::size_t n = std::min(cut_.size() - cutBytes_, rest.size());
    std::copy_n(rest.data(), n, cut_.data() + cutBytes_);
    cutBytes_ += n;
    rest.remove_prefix(n);
    if (cutBytes_ < cut_.size()) return;
    encode(std::string_view(cut_.data(), cut_.size()));
    cutBytes_ = 0;
  }
  const std::size_t whole = rest.size() / 3 * 3;
  encode(rest.substr(0, whole));
  std::copy(rest.begin() + static_cast<std::ptrdiff_t>(whole), rest.end(), cut_.data());
  cutBytes_ = rest.size() - whole;
}

std::optional<DetectLabelsBody> DetectLabelsBodyMaker::finish(std::uint64_t imageBytes) {
  if (!making_ || taken_ != imageBytes) {
    letGo();
    return std::nullopt;
  }
  // The last group, padded.
  encode(std::string_view(cut_.data(), cutBytes_));
  text_.append(kClose);
  hash_.update(std::string_view(text_).substr(hashed_));
  DetectLabelsBody body{std::move(text_), hash_.finishHex(), taken_};
  letGo();
  return body;
}

void DetectLabelsBodyMaker::letGo() {
  making_ = false;
  taken_ = 0;
  cutBytes_ = 0;
  hashed_ = 0;
  std::string().swap(text_);
}

void DetectLabelsBodyMaker::encode(std::string_view groups) {
  base64::append(text_, groups);
  // Hashed while the encoding is still in the cache.
  hash_.update(std::string_view(text_).substr(hashed_));
  hashed_ = text_.size();
}

}  // namespace aws::rekognition
