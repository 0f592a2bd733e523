/*
 * Gives a test a uniquely named directory that lives exactly as long as the object, and turns
 * names relative to it into full paths.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// A private directory for one test's files, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    // mkdtemp fills in the six X's in place, so the pattern has to be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "aws-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  // Two copies would both delete the same directory.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() { std::filesystem::remove_all(path_); }

  std::string write(const std::string& name, const std::string& text) const {
    const auto file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return file.string();
  }
  std::string path(const std::string& name = "") const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};
