#include "net/status_text.h"

#include <gtest/gtest.h>

namespace {

TEST(StatusText, NamesTheCodeWithItsStandardPhrase) {
  const std::pair<long, const char*> cases[] = {
      {200, "200 OK"},
      {302, "302 Found"},
      {404, "404 Not Found"},
      {413, "413 Content Too Large"},  // RFC 9110's name, not RFC 7231's "Payload Too Large"
      {422, "422 Unprocessable Content"},
      {429, "429 Too Many Requests"},  // registered by RFC 6585
      {500, "500 Internal Server Error"},
      {511, "511 Network Authentication Required"},
      // No registered phrase: the code alone, nothing made up.
      {306, "306"},
      {418, "418"},
      {499, "499"},
      {599, "599"},
      {999, "999"},
  };
  for (const auto& [status, text] : cases) {
    EXPECT_EQ(net::statusText(status), text);
  }
}

TEST(StatusText, ReasonPhraseIsThePhraseAlone) {
  EXPECT_EQ(net::reasonPhrase(413), "Content Too Large");
  EXPECT_EQ(net::reasonPhrase(100), "Continue");
  EXPECT_EQ(net::reasonPhrase(418), "");
}

}  // namespace
