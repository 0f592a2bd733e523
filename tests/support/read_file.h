#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// The whole file's bytes as text; empty when it cannot be opened.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
