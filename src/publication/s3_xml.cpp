#include "publication/s3_xml.h"

#include <pugixml.hpp>
#include <sstream>

#include "aws/error_text.h"

namespace publication {
namespace {

// Element names compared without any namespace prefix ("s3:UploadId" is "UploadId").
std::string_view localName(const pugi::xml_node& node) {
  // The view points into the document's memory and must not outlive it.
  const std::string_view name = node.name();
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Looks at direct children only and returns the first match, or a null node when there is none.
pugi::xml_node child(const pugi::xml_node& parent, std::string_view name) {
  for (pugi::xml_node node = parent.first_child(); node; node = node.next_sibling()) {
    if (node.type() == pugi::node_element && localName(node) == name) return node;
  }
  return {};
}

// pugixml gives an empty string for the text of a null node, so an absent element and an empty one
// look the same to callers.
std::string childText(const pugi::xml_node& parent, std::string_view name) {
  return child(parent, name).text().get();
}

// The document's root element when `body` is well-formed XML. pugixml reads no DTD and expands
// no entity beyond the five predefined ones, so an answer cannot make it fetch or grow anything.
pugi::xml_node parseRoot(pugi::xml_document& document, std::string_view body) {
  if (body.empty()) return {};
  const pugi::xml_parse_result parsed =
      document.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
  // pugixml keeps the nodes it read before a syntax error; returning a null node keeps a truncated
  // answer from being taken for a whole one.
  if (!parsed) return {};
  return document.document_element();
}

}  // namespace

std::optional<S3ErrorBody> parseS3Error(std::string_view body) {
  pugi::xml_document document;
  const pugi::xml_node root = parseRoot(document, body);
  if (!root || localName(root) != "Error") return std::nullopt;
  return S3ErrorBody{childText(root, "Code"), childText(root, "Message"),
                     childText(root, "RequestId"), childText(root, "HostId")};
}

Result<std::string> parseUploadId(std::string_view body) {
  pugi::xml_document document;
  const pugi::xml_node root = parseRoot(document, body);
  if (!root || localName(root) != "InitiateMultipartUploadResult") {
    return fail(
        ErrorKind::Refused, std::string(kSerializationError),
        aws::errorText(kSerializationError, "failed to decode CreateMultipartUpload response"));
  }
  std::string uploadId = childText(root, "UploadId");
  // An empty id is refused here because the part, complete and abort requests all use it to name
  // the upload.
  if (uploadId.empty()) {
    return fail(
        ErrorKind::Refused, std::string(kSerializationError),
        aws::errorText(kSerializationError, "CreateMultipartUpload response names no UploadId"));
  }
  return uploadId;
}

// The position in `etags` is the only source of the part number, so the ETags must be in part
// order with no gaps: `etags[0]` is written as part 1.
std::string completeMultipartBody(std::span<const std::string> etags) {
  pugi::xml_document document;
  pugi::xml_node root = document.append_child("CompleteMultipartUpload");
  root.append_attribute("xmlns") = "http://s3.amazonaws.com/doc/2006-03-01/";
  for (std::size_t i = 0; i < etags.size(); ++i) {
    pugi::xml_node part = root.append_child("Part");
    part.append_child("ETag").text().set(etags[i].c_str());
    part.append_child("PartNumber").text().set(static_cast<unsigned long long>(i + 1));
  }
  std::ostringstream out;
  document.save(out, "", pugi::format_raw | pugi::format_no_declaration);
  return std::move(out).str();
}

}  // namespace publication
