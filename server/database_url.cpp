/*
 * Finds a password inside a database address, adds one to an address, and reads one from a file.
 * The functions work on the text alone and do not parse or validate the address as a whole.
 */
#include "server/database_url.h"

#include <algorithm>
#include <fstream>

namespace tessary::server {

bool url_carries_password(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return false;
  const std::string_view rest = url.substr(scheme + 3);
  // The authority ends at the first of / ? #, so an @ or a colon in the path or query is not taken
  // for user:password@.
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos && authority.substr(0, at).find(':') != std::string_view::npos)
    return true;
  const size_t question = rest.find('?');
  if (question == std::string_view::npos) return false;
  std::string_view query = rest.substr(question + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const std::string_view pair = query.substr(0, query.find('&'));
    if (pair.substr(0, pair.find('=')) == "password") return true;
    // The last pair has no & after it; min keeps the step within the query, which then becomes
    // empty and ends the loop.
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
  }
  return false;
}

std::string url_with_password(const std::string& url, std::string_view password) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = url;
  out += url.find('?') == std::string::npos ? "?password=" : "&password=";
  for (const char ch : password) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      // High four bits first: '@' is 0x40 and becomes %40.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

Result<std::string> read_password_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("无法读取 --database-password-file " + path);
  std::string line;
  std::getline(in, line);
  // getline drops the \n but leaves the \r of a file with Windows line endings.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return fail("--database-password-file " + path + " 的第一行是空的");
  return line;
}

}  // namespace tessary::server
