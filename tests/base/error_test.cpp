/*
 * Covers how an Error takes on context while keeping its cause's details, how it reads in the log,
 * and the text made from errno values.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(Error, WithContextKeepsKindCodeAndLogForm) {
  Error cause{ErrorKind::Throttled, "Inner", "slow\r\ndown"};
  cause.curlCode = 7;
  const Error wrapped = withContext("sending the answer: ", cause, "Outer");
  EXPECT_EQ(wrapped.kind, ErrorKind::Throttled);
  EXPECT_EQ(wrapped.type, "Outer");
  EXPECT_EQ(wrapped.message, "sending the answer: slow\r\ndown");
  EXPECT_EQ(wrapped.curlCode, 7);
  EXPECT_EQ(wrapped.forLog(), "sending the answer: slow\\r\\ndown");

  // A cause laid out over lines keeps them; the context's own bytes are escaped as any are.
  Error lines{ErrorKind::Refused, "Inner", "Code: m\n\tstatus code: 403",
              "Code: m\n\tstatus code: 403"};
  // The fourth initialiser of the cause is its ready log form. Escaping the joined text as a whole
  // would flatten its line breaks, so only the new context's \x01 is written out.
  const Error outer = withContext("get \"a\x01\": ", lines, "Outer");
  EXPECT_EQ(outer.forLog(), "get \"a\\x01\": Code: m\n\tstatus code: 403");
  EXPECT_FALSE(outer.curlCode);
}

// Other tests compare whole messages that end in this wording.
TEST(Error, SystemErrorTextIsTheSystemsWording) {
  EXPECT_EQ(systemErrorText(ENOENT), "No such file or directory");
  EXPECT_EQ(systemErrorText(ECONNREFUSED), "Connection refused");
}

}  // namespace
