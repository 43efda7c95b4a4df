/*
 * Converts text to and from form URL encoding, where a space travels as '+' and bytes outside a
 * small plain set as %XX. Decoding has no failure result: malformed escapes stay as literal text,
 * and the decoded bytes then pass through a UTF-8 repair. The pair parser splits the raw query
 * first and decodes each name and value on its own.
 */
#include "core/net/form_urlencoding.h"

#include <cstdint>

namespace tessary {

namespace {

bool stays_unescaped(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
         c == '-' || c == '.' || c == '_';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 when there is none.
size_t utf8_sequence_length(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  size_t n;
  uint32_t min;
  if ((c & 0xE0) == 0xC0)
    n = 2, min = 0x80;
  else if ((c & 0xF0) == 0xE0)
    n = 3, min = 0x800;
  else if ((c & 0xF8) == 0xF0)
    n = 4, min = 0x10000;
  else
    return 0;
  if (i + n > s.size()) return 0;
  // The shift keeps the lead byte's payload bits: for n = 3 the mask is 0x0F.
  uint32_t cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // `min` rejects overlong forms: C0 AF decodes to 0x2F, below 0x80. Surrogates are not characters
  // in UTF-8.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Replaces every byte that does not start a well-formed UTF-8 sequence by U+FFFD.
std::string valid_utf8(std::string bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    size_t n = utf8_sequence_length(bytes, i);
    if (n == 0) break;
    i += n;
  }
  if (i == bytes.size()) return bytes;
  std::string out(bytes, 0, i);
  while (i < bytes.size()) {
    size_t n = utf8_sequence_length(bytes, i);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      // Advancing one byte keeps valid text after a broken lead: E2 41 becomes U+FFFD, then "A".
      ++i;
    } else {
      out.append(bytes, i, n);
      i += n;
    }
  }
  return out;
}

}  // namespace

std::string form_urlencode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    // Unsigned, so that the shift below cannot give a negative index into `hex`.
    auto c = static_cast<unsigned char>(ch);
    if (stays_unescaped(c)) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0x0F]);
    }
  }
  return out;
}

std::string form_urldecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, "A".
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  // Repair waits until the end because one character can span several escapes, as in "%C3%A9".
  return valid_utf8(std::move(out));
}

std::map<std::string, std::string> form_urldecode_pairs(std::string_view query) {
  std::map<std::string, std::string> pairs;
  while (!query.empty()) {
    size_t end = query.find('&');
    std::string_view piece = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    // Splitting came before decoding, so an escaped '&' or '=' stays part of the data.
    std::string name = form_urldecode(piece.substr(0, eq));
    std::string value =
        eq == std::string_view::npos ? std::string() : form_urldecode(piece.substr(eq + 1));
    // A repeated name keeps its last value.
    pairs[std::move(name)] = std::move(value);
  }
  return pairs;
}

}  // namespace tessary
