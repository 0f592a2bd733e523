/*
 * Chooses where the bucket goes in an S3 request and builds the host prefix and path to match.
 * objectTarget asks usesPathStyle, which in turn relies on isDnsCompatibleBucket, so a bucket
 * reaches the host name only after passing the name check.
 */
#include "publication/addressing.h"

#include "base/percent_encoding.h"

namespace publication {
namespace {

constexpr bool isLowerOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool looksLikeIpv4(std::string_view name) {
  int dots = 0;
  bool digitsOnly = true;
  for (char c : name) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      digitsOnly = false;
    }
  }
  return digitsOnly && dots == 3;
}

}  // namespace

bool isDnsCompatibleBucket(std::string_view bucket) {
  // Comes first because front() and back() need a name that is not empty.
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  if (!isLowerOrDigit(bucket.front()) || !isLowerOrDigit(bucket.back())) return false;
  for (std::size_t i = 0; i < bucket.size(); ++i) {
    const char c = bucket[i];
    if (!isLowerOrDigit(c) && c != '-' && c != '.') return false;
    // Both neighbours exist: the first and last characters were found to be letters or digits, so
    // a '.' is never at either end.
    if (c == '.' && (bucket[i - 1] == '.' || bucket[i - 1] == '-' || bucket[i + 1] == '-')) {
      return false;  // each label must start and end with a letter or digit
    }
  }
  return !looksLikeIpv4(bucket);
}

bool usesPathStyle(const aws::Endpoint& endpoint, std::string_view bucket) {
  return endpoint.custom || !isDnsCompatibleBucket(bucket) ||
         bucket.find('.') != std::string_view::npos;
}

RequestTarget objectTarget(const aws::Endpoint& endpoint, std::string_view bucket,
                           std::string_view key) {
  RequestTarget target;
  target.path.push_back('/');
  if (usesPathStyle(endpoint, bucket)) {
    target.path.append(percent::encode(bucket));
    target.path.push_back('/');
  } else {
    // The bucket needs no encoding here, as it holds only lowercase letters, digits and '-'.
    // Bucket "pics" with key "a/b" gives "pics." and "/a/b"; path style gives "" and "/pics/a/b".
    target.hostPrefix.append(bucket);
    target.hostPrefix.push_back('.');
  }
  target.path.append(percent::encodeKeepingSlashes(key));
  return target;
}

}  // namespace publication
