#pragma once
// Paths from UTF-8 text and back. std::filesystem's own conversions of a std::string read
// it in the system's narrow encoding, which on Windows is not UTF-8 (MinGW's library even
// widens it byte by byte): every path the core takes from or gives to text goes through
// these two.

#include <filesystem>
#include <string>
#include <string_view>

namespace tessary {

inline std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace tessary
