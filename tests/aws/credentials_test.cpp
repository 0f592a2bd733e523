// The credential chain: environment first, then the profile's static keys from the shared files.
#include "aws/credentials.h"

#include <gtest/gtest.h>

#include <map>

#include "aws/shared_config.h"
#include "fake_session.h"
#include "support/temp_dir.h"

namespace {

// One row of the lookup table: what the environment and the two files hold, and which keys must
// come out.
struct ChainCase {
  const char* name;
  std::map<std::string, std::string> environment;
  std::string credentialsFile;  // "" for no file
  std::string configFile;
  std::string id, secret, token;  // expected; id "" means no credentials
};

// A source counts only as a whole. An id without its secret is dropped, not paired with the file's
// secret, so that row expects F, FS and FT and no E. A named profile does not fall back to
// [default] either: with AWS_PROFILE=prod found in neither file, the lookup fails although default
// keys exist.
TEST(CredentialChain, LooksUpInOrder) {
  const ChainCase cases[] = {
      {"environment",
       {{"AWS_ACCESS_KEY_ID", "E"}, {"AWS_SECRET_ACCESS_KEY", "ES"}, {"AWS_SESSION_TOKEN", "ET"}},
       "[default]\naws_access_key_id=F\naws_secret_access_key=FS\n",
       "",
       "E",
       "ES",
       "ET"},
      {"older environment names",
       {{"AWS_ACCESS_KEY", "E"}, {"AWS_SECRET_KEY", "ES"}},
       "",
       "",
       "E",
       "ES",
       ""},
      {"id without secret falls through",
       {{"AWS_ACCESS_KEY_ID", "E"}},
       "[default]\naws_access_key_id=F\naws_secret_access_key=FS\naws_session_token=FT\n",
       "",
       "F",
       "FS",
       "FT"},
      {"credentials file before config file",
       {},
       "[default]\naws_access_key_id=F\naws_secret_access_key=FS\n",
       "[default]\naws_access_key_id=C\naws_secret_access_key=CS\n",
       "F",
       "FS",
       ""},
      {"config file keys",
       {},
       "",
       "[default]\naws_access_key_id=C\naws_secret_access_key=CS\n",
       "C",
       "CS",
       ""},
      {"named profile",
       {{"AWS_PROFILE", "dev"}},
       "[default]\naws_access_key_id=F\naws_secret_access_key=FS\n",
       "[profile dev]\naws_access_key_id=D\naws_secret_access_key=DS\n",
       "D",
       "DS",
       ""},
      {"profile in neither file",
       {{"AWS_PROFILE", "prod"}},
       "[default]\naws_access_key_id=F\naws_secret_access_key=FS\n",
       "",
       "",
       "",
       ""},
      {"role profile has no static keys",
       {},
       "",
       "[default]\nrole_arn=arn:aws:iam::1:role/r\ncredential_source=Environment\n",
       "",
       "",
       ""},
      {"nothing at all", {}, "", "", "", "", ""},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto environment = c.environment;
    // HOME points into a fresh directory for each row, so neither the real user's files nor those
    // of the row before can supply keys.
    environment["HOME"] = dir.path();
    if (!c.credentialsFile.empty()) dir.write(".aws/credentials", c.credentialsFile);
    if (!c.configFile.empty()) dir.write(".aws/config", c.configFile);
    // The files are read first and their keys handed to the chain, which gets the same
    // environment, so AWS_PROFILE and the key variables come from one source.
    const auto shared = aws::loadSharedConfig(environmentOf(environment));
    ASSERT_TRUE(shared) << shared.error().message;
    aws::CredentialChain chain(environmentOf(environment), shared->keys);
    const auto credentials = chain.get();
    if (c.id.empty()) {
      ASSERT_FALSE(credentials);
      EXPECT_EQ(credentials.error().type, "NoCredentialProviders");
      // Only the start is compared, since the causes listed after it differ from row to row.
      EXPECT_TRUE(credentials.error().message.starts_with(
          "NoCredentialProviders: no valid providers in chain\ncaused by: "));
      // There is no value to look at in a failed row; going on would dereference an error.
      continue;
    }
    ASSERT_TRUE(credentials) << credentials.error().message;
    EXPECT_EQ(credentials->accessKeyId, c.id);
    EXPECT_EQ(credentials->secretAccessKey, c.secret);
    EXPECT_EQ(credentials->sessionToken, c.token);
  }
}

TEST(CredentialChain, ExplicitFileVariablesWinOverHome) {
  TempDir dir;
  dir.write(".aws/credentials", "[default]\naws_access_key_id=H\naws_secret_access_key=HS\n");
  const std::string other =
      dir.write("elsewhere", "[default]\naws_access_key_id=X\naws_secret_access_key=XS\n");
  // The home directory holds valid keys as well, so getting X shows that the variable replaces the
  // default path and does not merely fill in for a missing file.
  const auto environment =
      environmentOf({{"HOME", dir.path()}, {"AWS_SHARED_CREDENTIALS_FILE", other}});
  const auto shared = aws::loadSharedConfig(environment);
  ASSERT_TRUE(shared);
  aws::CredentialChain chain(environment, shared->keys);
  EXPECT_EQ(chain.get()->accessKeyId, "X");
}

// Callers may ask for credentials before every request; the environment must not be searched again
// each time.
TEST(CredentialChain, LooksUpOnceAndKeepsTheResult) {
  int lookups = 0;
  // Counts each variable read. Names other than the two keys come back as empty strings, which the
  // chain takes as not set.
  aws::CredentialChain chain(
      [&](std::string_view name) {
        ++lookups;
        return std::string(name == "AWS_ACCESS_KEY_ID"       ? "E"
                           : name == "AWS_SECRET_ACCESS_KEY" ? "S"
                                                             : "");
      },
      {});
  // Building the chain reads nothing; the search waits for the first get().
  EXPECT_EQ(lookups, 0);
  ASSERT_TRUE(chain.get());
  // The number of names tried is the chain's own business, so the test compares with this count
  // and not with a fixed one.
  const int afterFirst = lookups;
  EXPECT_GT(afterFirst, 0);
  ASSERT_TRUE(chain.get());
  EXPECT_EQ(lookups, afterFirst);
}

TEST(CredentialChain, ErrorNamesNoSecret) {
  // A secret without an id makes the environment fail while the secret is at hand. The profile has
  // a name but no keys, so both sources add their cause to the message.
  aws::CredentialChain chain(environmentOf({{"AWS_SECRET_ACCESS_KEY", "TOPSECRET"}}),
                             aws::ProfileKeys{{}, {}, "default"});
  const auto credentials = chain.get();
  ASSERT_FALSE(credentials);
  // Comparing the full text, not searching it for the secret, also catches a leak of just a part
  // of it.
  EXPECT_EQ(credentials.error().message,
            "NoCredentialProviders: no valid providers in chain\n"
            "caused by: EnvAccessKeyNotFound: AWS_ACCESS_KEY_ID or AWS_ACCESS_KEY not found in "
            "environment\n"
            "SharedCredsLoad: no static keys for profile \"default\" in the shared credentials or "
            "config file");
}

}  // namespace
