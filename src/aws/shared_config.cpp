/*
 * Reads the shared credentials file and then the config file, and reduces them to the keys and CA
 * bundle path of one profile. loadSharedConfig picks the profile and each path; readProfile loads
 * a file, finds the profile's section, lets a callback copy out what it needs, and then wipes the
 * parsed values. A missing file or section leaves the matching fields as they were, while the
 * first file that fails to open, read or parse ends the load with an error.
 */
#include "aws/shared_config.h"

#include "aws/crypto.h"
#include "aws/error_text.h"
#include "base/ascii.h"
#include "base/input_file.h"

namespace aws {
namespace {

// The callers pass fixed phrases and not the text of the line, so a key from the file does not end
// up in the error message.
Error parseError(std::size_t line, std::string_view what) {
  return Error{ErrorKind::BadInput, "ParseError",
               "line " + std::to_string(line) + ": " + std::string(what)};
}

// The file's text, or nothing when it does not exist.
Result<std::optional<std::string>> readIfPresent(const std::string& path) {
  // Three outcomes: an error, an empty optional when there is no such file, or an open file. The
  // outer and inner results are tested in that order because each is dereferenced next.
  auto file = InputFile::openIfPresent(path, FileErrors{"ReadError"});
  if (!file) return std::unexpected(std::move(file.error()));
  if (!*file) return std::optional<std::string>();
  auto text = (*file)->readAll();
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

// A parse error is stored in `text`, so read and parse failures leave through the same wrapping
// below, which names the file and its path. An absent file is a success holding nullopt.
Result<std::optional<IniFile>> loadFile(const std::string& path, std::string_view what) {
  auto text = readIfPresent(path);
  std::optional<IniFile> file;
  if (text && *text) {
    auto parsed = parseIni(**text);
    // The raw text is wiped before the parse result is looked at, so it is erased on a parse error
    // too. The parsed file has its own copies of the strings and is not affected.
    crypto::wipe(**text);
    if (!parsed)
      text = std::unexpected(parsed.error());
    else
      file = std::move(*parsed);
  }
  if (!text) {
    return std::unexpected(wrappedError("SharedConfigLoadError",
                                        "failed to load " + std::string(what) + " file, " + path,
                                        text.error()));
  }
  return file;
}

// The files may hold secret keys; what is kept of them lives in Credentials, which wipe
// themselves, and the parsed copy is wiped once read.
void wipeValues(IniFile& file) {
  for (IniSection& section : file) {
    for (auto& entry : section.entries) crypto::wipe(entry.second);
  }
}

// Hands the profile's section of the shared file at `path` to `use`, when the file exists and
// holds the section; a path of "" names no file.
template <class Use>
Status readProfile(const std::string& path, std::string_view what, std::string_view profile,
                   SharedFile kind, const Use& use) {
  if (path.empty()) return {};
  auto file = loadFile(path, what);
  if (!file) return std::unexpected(file.error());
  if (!*file) return {};
  // `section` points into the parsed file, whose values are wiped on the next line, so `use` must
  // copy whatever it keeps. The wipe also runs when the profile is not found, since other
  // profiles' keys were parsed as well.
  if (const IniSection* section = findProfile(**file, profile, kind)) use(*section);
  wipeValues(**file);
  return {};
}

// An empty variable counts as unset. With HOME=/home/app and "config" the result is
// "/home/app/.aws/config"; without HOME it is "", which readProfile takes as no file.
std::string defaultPath(const Environment& environment, std::string_view variable,
                        std::string_view underHome) {
  std::string path = environment(variable);
  if (!path.empty()) return path;
  const std::string home = environment("HOME");
  return home.empty() ? std::string() : home + "/.aws/" + std::string(underHome);
}

}  // namespace

// The first entry wins when a key is repeated. The view points into the entry, so it holds only
// while the section is alive and unchanged.
std::optional<std::string_view> IniSection::find(std::string_view key) const {
  for (const auto& [entryKey, value] : entries) {
    if (ascii::equalsIgnoreCase(entryKey, key)) return value;
  }
  return std::nullopt;
}

Result<IniFile> parseIni(std::string_view text) {
  IniFile file;
  bool inKey = false;
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t end = text.find('\n');
    const std::string_view raw = text.substr(0, end);
    // The last line may lack its newline; then all the remaining text is consumed, which ends the
    // loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::string_view line = ascii::trimLine(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    // Indentation is tested on `raw` because `line` is already trimmed, and `raw` cannot be empty
    // here since `line` is not. Before a section's first key an indented line is read like any
    // other; after one, even an indented "[name]" is skipped.
    if (ascii::isBlank(raw.front()) && inKey) continue;
    if (line.front() == '[') {
      if (line.back() != ']') return std::unexpected(parseError(lineNumber, "unclosed section"));
      const std::string_view name = ascii::trimLine(line.substr(1, line.size() - 2));
      if (name.empty()) return std::unexpected(parseError(lineNumber, "empty section name"));
      file.push_back(IniSection{std::string(name), {}});
      inKey = false;
      continue;
    }
    // The first '=' splits the line, so a value may hold more of them: "token = ab==" gives the
    // value "ab==".
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      return std::unexpected(parseError(lineNumber, "expected key = value"));
    }
    const std::string_view key = ascii::trimLine(line.substr(0, equals));
    if (key.empty()) return std::unexpected(parseError(lineNumber, "empty key"));
    // This check must come before file.back(), which is undefined on an empty vector.
    if (file.empty()) return std::unexpected(parseError(lineNumber, "key outside a section"));
    file.back().entries.emplace_back(std::string(key),
                                     std::string(ascii::trimLine(line.substr(equals + 1))));
    inKey = true;
  }
  return file;
}

// For "dev" the config file is searched for "profile dev" and the credentials file for "dev". The
// match is exact, including case, and the first of several equal sections is returned.
const IniSection* findProfile(const IniFile& file, std::string_view profile, SharedFile kind) {
  const std::string wanted = kind == SharedFile::Config && profile != "default"
                                 ? "profile " + std::string(profile)
                                 : std::string(profile);
  for (const IniSection& section : file) {
    if (section.name == wanted) return &section;
  }
  return nullptr;
}

std::optional<Credentials> staticKeys(const IniSection& section) {
  const auto id = section.find("aws_access_key_id");
  const auto secret = section.find("aws_secret_access_key");
  // Half a pair, or an empty value, counts as no keys at all. The session token is optional and
  // becomes "" when absent.
  if (!id || !secret || id->empty() || secret->empty()) return std::nullopt;
  return Credentials(std::string(*id), std::string(*secret),
                     std::string(section.find("aws_session_token").value_or("")));
}

Result<SharedConfig> loadSharedConfig(const Environment& environment) {
  SharedConfig config;
  config.keys.profile = environment("AWS_PROFILE");
  if (config.keys.profile.empty()) config.keys.profile = "default";

  const Status credentials = readProfile(
      defaultPath(environment, "AWS_SHARED_CREDENTIALS_FILE", "credentials"), "shared credentials",
      config.keys.profile, SharedFile::Credentials,
      [&](const IniSection& section) { config.keys.fromCredentialsFile = staticKeys(section); });
  if (!credentials) return std::unexpected(credentials.error());
  const Status shared =
      readProfile(defaultPath(environment, "AWS_CONFIG_FILE", "config"), "shared config",
                  config.keys.profile, SharedFile::Config, [&](const IniSection& section) {
                    // Keys from the two files are kept in separate fields, so neither overwrites
                    // the other here.
                    config.keys.fromConfigFile = staticKeys(section);
                    config.caBundle = std::string(section.find("ca_bundle").value_or(""));
                  });
  if (!shared) return std::unexpected(shared.error());
  return config;
}

}  // namespace aws
