#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "aws/credentials.h"
#include "base/environment.h"
#include "base/error.h"

// The shared AWS credentials and config files (INI form, ~/.aws/credentials and ~/.aws/config).
namespace aws {

struct IniSection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> entries;

  // Keys compare without regard to ASCII case, as the AWS tools read them.
  std::optional<std::string_view> find(std::string_view key) const;
};

using IniFile = std::vector<IniSection>;

// Full-line comments start with '#' or ';'. Indented lines under a key belong to that key's
// nested block (as in "s3 =\n  max_concurrent_requests = 10") and are skipped.
Result<IniFile> parseIni(std::string_view text);

enum class SharedFile { Credentials, Config };

// The credentials file names a profile "[name]"; the config file "[profile name]", and the
// default profile "[default]".
const IniSection* findProfile(const IniFile& file, std::string_view profile, SharedFile kind);

// Static keys in a profile section, when it has both an access key id and a secret.
std::optional<Credentials> staticKeys(const IniSection& section);

struct SharedConfig {
  ProfileKeys keys;
  std::string caBundle;  // the profile's ca_bundle in the config file, "" when none
};

// Reads AWS_SHARED_CREDENTIALS_FILE (default ~/.aws/credentials) and AWS_CONFIG_FILE (default
// ~/.aws/config) for the profile AWS_PROFILE (default "default"). A file that does not exist is
// skipped; one that cannot be read or parsed is an error.
Result<SharedConfig> loadSharedConfig(const Environment& environment);

}  // namespace aws
