#include "publication/upload.h"

#include <string_view>

#include "aws/crypto.h"
#include "net/body_file.h"
#include "publication/upload_manager.h"

namespace publication {

HashedBody hashBody(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return HashedBody{bytes, aws::crypto::md5Base64(text), aws::crypto::sha256Hex(text)};
}

Status uploadFile(const aws::Session& session, const std::string& src, const std::string& dest,
                  const std::string& bucket, const HashedBody* expected) {
  const net::BodyFile body(src);
  const UploadManager manager(session);
  return manager.upload(bucket, dest, body, expected);
}

}  // namespace publication

Status Upload(const std::string& src, const std::string& dest, const std::string& bucket,
              const publication::HashedBody* expected) {
  return publication::uploadFile(aws::sess, src, dest, bucket, expected);
}
