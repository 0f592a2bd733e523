// Session creation: what makes it fail (and so stops start-up), endpoints, the CA bundle.
#include "aws/session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "fake_session.h"
#include "support/temp_dir.h"

namespace {

const std::string kCa = std::string(TEST_DATA_DIR) + "/test-ca.pem";

// The region stays eu-central-1 even with both region variables set. HOME points to an empty
// directory, which keeps the shared files of whoever runs the tests out of the result.
TEST(Session, DefaultsNeedNoFilesAndNoCredentials) {
  TempDir home;
  const auto session = aws::makeSession(environmentOf(
      {{"HOME", home.path()}, {"AWS_REGION", "us-west-2"}, {"AWS_DEFAULT_REGION", "us-east-1"}}));
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_EQ(session->region, "eu-central-1");
  EXPECT_EQ(session->rekognition.url("/"), "https://rekognition.eu-central-1.amazonaws.com/");
  EXPECT_EQ(session->s3.url("/k"), "https://s3.eu-central-1.amazonaws.com/k");
  EXPECT_FALSE(session->rekognition.custom);
  EXPECT_FALSE(session->s3.custom);
  EXPECT_EQ(session->caBundle, "");
  // Missing credentials show up when they are asked for, not when the session is made.
  EXPECT_FALSE(session->credentials->get());
}

TEST(Session, RegionInConfigFileDoesNotApply) {
  TempDir home;
  home.write(".aws/config", "[default]\nregion = us-west-2\n");
  const auto session = aws::makeSession(environmentOf({{"HOME", home.path()}}));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->region, "eu-central-1");
}

// A service's own variable beats the general one, and for that service alone: in the second case
// Rekognition moves to port 9001 while S3 stays on 9000. A service that neither variable covers
// keeps its AWS host.
TEST(Session, EndpointOverrides) {
  const struct {
    std::map<std::string, std::string> environment;
    std::string rekognition, s3;
  } cases[] = {
      {{{"AWS_ENDPOINT_URL", "http://127.0.0.1:9000"}},
       "http://127.0.0.1:9000/",
       "http://127.0.0.1:9000/"},
      {{{"AWS_ENDPOINT_URL", "http://127.0.0.1:9000"},
        {"AWS_ENDPOINT_URL_REKOGNITION", "http://127.0.0.1:9001/"}},
       "http://127.0.0.1:9001/",
       "http://127.0.0.1:9000/"},
      {{{"AWS_ENDPOINT_URL_S3", "https://localhost:8443/base/"}},
       "https://rekognition.eu-central-1.amazonaws.com/",
       "https://localhost:8443/base/"},
  };
  for (const auto& c : cases) {
    TempDir home;
    auto environment = c.environment;
    environment["HOME"] = home.path();
    const auto session = aws::makeSession(environmentOf(environment));
    ASSERT_TRUE(session) << session.error().message;
    // A trailing slash in the setting must not double up with the path's leading one, so a base of
    // "/base/" joined with "/" gives "/base/".
    EXPECT_EQ(session->rekognition.url("/"), c.rekognition);
    EXPECT_EQ(session->s3.url("/"), c.s3);
    // The expected flag is derived from the expected URL: anything that does not start with the
    // service's default host counts as custom.
    EXPECT_EQ(session->rekognition.custom, !c.rekognition.starts_with("https://rekognition"));
    EXPECT_EQ(session->s3.custom, !c.s3.starts_with("https://s3"));
  }
}

// Parsing lowercases the scheme, keeps the port as part of the host and drops all trailing
// slashes, so "/prefix//" becomes "/prefix". The second argument of url goes directly in front of
// the host, which is why it carries its own dot. The refused forms are, in order: no scheme, a
// foreign scheme, an empty host, user information, a query and a space.
TEST(Session, EndpointUrlParts) {
  const auto endpoint = aws::parseEndpoint("HTTP://[::1]:8080/prefix//");
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->scheme, "http");
  EXPECT_EQ(endpoint->host, "[::1]:8080");
  EXPECT_EQ(endpoint->basePath, "/prefix");
  EXPECT_EQ(endpoint->url("/b/k", "x."), "http://x.[::1]:8080/prefix/b/k");
  for (const char* bad :
       {"localhost:9000", "ftp://h", "http://", "http://u:p@h/", "http://h/?q", "http://h h/"}) {
    const auto parsed = aws::parseEndpoint(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().type, "InvalidEndpointURL");
  }
}

TEST(Session, EndpointHostIsPrintableAsciiOnEveryArchitecture) {
  // Bytes from 0x80 up fail as controls do, whatever the signedness of char.
  for (const std::string_view host :
       {"h\x80st", "h\xffst", "h\xc3\xa9", "h\x7f", "h\x01", "h\tx", "h\x1f"}) {
    const std::string url = "https://" + std::string(host) + "/";
    const auto parsed = aws::parseEndpoint(url);
    ASSERT_FALSE(parsed) << url;
    // Comparing the reason, not just the failure, shows that the host check refused the URL and
    // not some other rule.
    EXPECT_TRUE(parsed.error().message.ends_with(": bad character in host"))
        << parsed.error().message;
  }
  // Punctuation, underscores, a port and a bracketed IPv6 address are all accepted, so the check
  // must not be narrowed to letters, digits, dots and hyphens.
  for (const std::string_view host :
       {"s3.local-test_1:9000", "[::1]", "xn--caf-dma.example", "~!$&'()*+,;="}) {
    EXPECT_TRUE(aws::parseEndpoint("https://" + std::string(host))) << host;
  }
}

TEST(Session, CaBundleFromEnvironmentOrProfile) {
  TempDir home;
  // The default profile names a usable bundle and the other profile one that does not exist, so a
  // session made under "other" succeeds only if the profile's path is passed over.
  home.write(".aws/config",
             "[default]\nca_bundle = " + kCa + "\n[profile other]\nca_bundle = /nonexistent\n");
  const auto fromProfile = aws::makeSession(environmentOf({{"HOME", home.path()}}));
  ASSERT_TRUE(fromProfile) << fromProfile.error().message;
  EXPECT_EQ(fromProfile->caBundle, kCa);
  // The environment variable wins over the profile's, even a broken one.
  const auto fromEnvironment = aws::makeSession(
      environmentOf({{"HOME", home.path()}, {"AWS_PROFILE", "other"}, {"AWS_CA_BUNDLE", kCa}}));
  ASSERT_TRUE(fromEnvironment) << fromEnvironment.error().message;
  EXPECT_EQ(fromEnvironment->caBundle, kCa);
}

// One loadable certificate is enough, and a damaged block before it does not spoil the bundle. The
// same damaged block on its own is an error, as the failure cases below show.
TEST(Session, TakesABundleWhoseFirstBlockIsDamagedWhenAGoodCertificateFollows) {
  TempDir home;
  std::ifstream ca(kCa);
  // The extra parentheses round the first iterator keep this from being parsed as a function
  // declaration.
  const std::string good((std::istreambuf_iterator<char>(ca)), std::istreambuf_iterator<char>());
  const std::string bundle = home.write(
      "bundle.pem",
      "-----BEGIN CERTIFICATE-----\nnot base64 at all!\n-----END CERTIFICATE-----\n" + good);
  const auto session =
      aws::makeSession(environmentOf({{"HOME", home.path()}, {"AWS_CA_BUNDLE", bundle}}));
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_EQ(session->caBundle, bundle);
}

// Each message names the step that failed and then its cause after "caused by", and the whole text
// is compared, paths included. A change of wording in any of these errors therefore has to be made
// here too.
TEST(Session, FailsOnWhatCannotBeReadOrParsed) {
  TempDir home;
  const std::string notPem = home.write("not.pem", "hello\n");
  const std::string damagedPem =
      home.write("damaged.pem",
                 "-----BEGIN CERTIFICATE-----\nnot base64 at all!\n-----END CERTIFICATE-----\n");
  const std::string badIni = home.write("bad.ini", "[default\n");
  // path only names the entry, so the directory is created on the next line. A directory can be
  // opened for reading but not read, hence the expected message speaks of read and not of open.
  const std::string directory = home.path("dir");
  ::mkdir(directory.c_str(), 0700);
  const struct {
    std::map<std::string, std::string> environment;
    std::string message;
  } cases[] = {
      {{{"AWS_CA_BUNDLE", "/nonexistent/ca.pem"}},
       "LoadCustomCABundleError: failed to open custom CA bundle PEM file\ncaused by: open "
       "/nonexistent/ca.pem: No such file or directory"},
      {{{"AWS_CA_BUNDLE", notPem}},
       "LoadCustomCABundleError: failed to load custom CA bundle PEM file\ncaused by: no "
       "certificates found in " +
           notPem},
      {{{"AWS_CA_BUNDLE", damagedPem}},
       "LoadCustomCABundleError: failed to load custom CA bundle PEM file\ncaused by: no "
       "certificates found in " +
           damagedPem},
      {{{"AWS_CONFIG_FILE", badIni}},
       "SharedConfigLoadError: failed to load shared config file, " + badIni +
           "\ncaused by: line 1: unclosed section"},
      {{{"AWS_SHARED_CREDENTIALS_FILE", badIni}},
       "SharedConfigLoadError: failed to load shared credentials file, " + badIni +
           "\ncaused by: line 1: unclosed section"},
      {{{"AWS_CONFIG_FILE", directory}},
       "SharedConfigLoadError: failed to load shared config file, " + directory +
           "\ncaused by: read " + directory + ": Is a directory"},
      {{{"AWS_ENDPOINT_URL", "localhost:4566"}},
       "InvalidEndpointURL: invalid endpoint URL \"localhost:4566\": no scheme"},
  };
  for (const auto& c : cases) {
    auto environment = c.environment;
    // HOME has no .aws directory, so the one variable a case sets is the sole cause of its
    // failure.
    environment["HOME"] = home.path();
    const auto session = aws::makeSession(environmentOf(environment));
    ASSERT_FALSE(session) << c.message;
    EXPECT_EQ(session.error().message, c.message);
  }
}

// Shared files may be absent even when a variable names them explicitly. A CA bundle named by
// variable is held to a stricter rule: if it is missing, session creation fails.
TEST(Session, MissingSharedFilesAreSkipped) {
  TempDir home;
  const auto session =
      aws::makeSession(environmentOf({{"HOME", home.path()},
                                      {"AWS_CONFIG_FILE", home.path("none")},
                                      {"AWS_SHARED_CREDENTIALS_FILE", home.path("none2")}}));
  EXPECT_TRUE(session);
}

}  // namespace
