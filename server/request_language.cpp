/*
 * Picks the answer language by trying sources in a fixed order: the request's `lang` parameter, a
 * posted form's `lang` field, then the Accept-Language header. Each step yields nullopt for a
 * value it does not know, so an unknown language falls through to the next source and at last to
 * Chinese, never to an error.
 */
#include "server/request_language.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/net/form_urlencoding.h"

namespace tessary::server {

namespace {

// Exact and case-sensitive, unlike header tags: "EN" or "en-US" as a `lang` value matches nothing
// and the next source decides.
std::optional<Language> named(std::string_view code) {
  if (code == "zh") return Language::Chinese;
  if (code == "en") return Language::English;
  return std::nullopt;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The language of a tag such as "zh-CN" or "en"; nullopt for any other.
std::optional<Language> of_tag(std::string_view tag) {
  const std::string t = lowered(tag);
  // The added "-" keeps longer primary tags out: "en-US" is English, "eng" is not.
  for (std::string_view code : {"zh", "en"})
    if (t == code || t.starts_with(std::string(code) + "-")) return named(code);
  return std::nullopt;
}

// Keeps only the Chinese and English entries and takes the one with the highest q. For "fr,
// en;q=0.8, zh-CN;q=0.9", "fr" is dropped and Chinese wins with 0.9 over 0.8.
std::optional<Language> accepted(std::string_view header) {
  struct Choice {
    double q;
    Language language;
  };
  std::vector<Choice> choices;
  while (!header.empty()) {
    const size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    // Without another comma the header becomes empty, which ends the loop after this item.
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    const size_t semi = item.find(';');
    double q = 1.0;
    if (semi != std::string_view::npos) {
      const std::string_view param = trimmed(item.substr(semi + 1));
      // The copy gives strtod its terminating null. Parsing stops at the first character outside
      // the number, so "q=0.5;x=1" reads 0.5 and "q=x" reads 0.
      if (param.starts_with("q=") || param.starts_with("Q="))
        q = std::strtod(std::string(param.substr(2)).c_str(), nullptr);
      item = item.substr(0, semi);
    }
    // A q of 0 means the client does not accept the language, so it must not become a choice.
    if (auto language = of_tag(trimmed(item)); language && q > 0) choices.push_back({q, *language});
  }
  // Stable: among equal q-values the first named wins.
  std::stable_sort(choices.begin(), choices.end(),
                   [](const Choice& a, const Choice& b) { return a.q > b.q; });
  if (choices.empty()) return std::nullopt;
  return choices.front().language;
}

bool is_form(const HttpRequest& req) {
  const std::string type = req.header("Content-Type");
  return req.method == "POST" && type.starts_with("application/x-www-form-urlencoded");
}

}  // namespace

Language language_of(const HttpRequest& req) {
  if (auto chosen = named(req.param("lang"))) return *chosen;
  // The body is decoded only for a form post, so a JSON push is not parsed as pairs here.
  if (is_form(req)) {
    const auto form = form_urldecode_pairs(req.body);
    if (auto it = form.find("lang"); it != form.end())
      if (auto chosen = named(it->second)) return *chosen;
  }
  if (auto chosen = accepted(req.header("Accept-Language"))) return *chosen;
  return Language::Chinese;
}

std::string_view language_code(Language language) {
  return language == Language::English ? "en" : "zh";
}

}  // namespace tessary::server
