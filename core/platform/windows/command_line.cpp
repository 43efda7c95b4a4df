#include "core/platform/windows/command_line.h"

namespace tessary::windows {

namespace {

// Backslashes are literal except before a quote, where each doubles: 2n backslashes and
// a quote give n and a delimiter, 2n+1 and a quote give n and a literal quote.
void append_quoted(std::wstring& out, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    out += arg;
    return;
  }
  out += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
}

}  // namespace

std::wstring command_line(const std::wstring& program, const std::vector<std::wstring>& args) {
  std::wstring out;
  append_quoted(out, program);
  for (const auto& a : args) {
    out += L' ';
    append_quoted(out, a);
  }
  return out;
}

}  // namespace tessary::windows
