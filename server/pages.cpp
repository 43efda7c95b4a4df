/*
 * Builds the service's HTML pages as plain strings, with no template engine and no state kept
 * between calls. Each page starts with head(), which leaves the main and body elements open, and
 * must end with kTail, which closes them. The form pages put the notice and error first, then a
 * POST form made of hidden() and field() calls. Values from the FormPage pass through
 * html_escape() on the way out, so callers hand over raw text.
 */
#include "server/pages.h"

#include "core/net/form_urlencoding.h"
#include "server/request_language.h"
#include "server/service_texts.h"

namespace tessary::server {

// Pages reach these rules through the /assets/style.css link that head() writes, so no page
// carries styles of its own. Renaming a class here means renaming it in the markup below too.
const char* const kStylesheet = R"css(
:root { color-scheme: light dark; font-family: system-ui, "Noto Sans CJK SC", sans-serif; }
body { margin: 0; display: flex; justify-content: center; padding: 8vh 1rem; }
main { width: 100%; max-width: 24rem; }
h1 { font-size: 1.4rem; margin: 0 0 1.2rem; }
label { display: block; margin: 0.8rem 0 0.3rem; font-size: 0.9rem; }
input { box-sizing: border-box; width: 100%; padding: 0.55rem; font: inherit;
        border: 1px solid #8888; border-radius: 6px; }
button { margin-top: 1.2rem; width: 100%; padding: 0.6rem; font: inherit; border: 0;
         border-radius: 6px; background: #2f6fde; color: #fff; cursor: pointer; }
.error { padding: 0.6rem; border-radius: 6px; background: #d33a; }
.links { margin-top: 1.2rem; font-size: 0.9rem; display: flex; gap: 1rem; }
ul { padding-left: 1.2rem; }
)css";

namespace {

std::string_view text(ServiceText which, Language language) {
  return service_text(which, language);
}

// Takes the title unescaped and uses it twice, in the title element and the h1. Any language other
// than English is marked zh-CN.
std::string head(Language language, std::string_view title) {
  return std::string("<!doctype html><html lang=\"") +
         (language == Language::English ? "en" : "zh-CN") +
         "\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>" +
         html_escape(title) +
         " · Tessary</title>"
         "<link rel=\"stylesheet\" href=\"/assets/style.css\"></head><body><main><h1>" +
         html_escape(title) + "</h1>";
}

constexpr const char* kTail = "</main></body></html>";

// Both paragraphs can appear, the notice first; with neither set the result is empty and the page
// shows no gap.
std::string error_block(const FormPage& p) {
  std::string out;
  if (!p.notice.empty()) out += "<p role=\"status\">" + html_escape(p.notice) + "</p>";
  if (!p.error.empty()) out += "<p class=\"error\" role=\"alert\">" + html_escape(p.error) + "</p>";
  return out;
}

// Carries the flow's state through the POST. The csrf and lang inputs are written even when their
// values are empty, while return and challenge are left out entirely when unset.
std::string hidden(const FormPage& p) {
  std::string out = "<input type=\"hidden\" name=\"csrf\" value=\"" + html_escape(p.csrf) + "\">";
  if (!p.return_to.empty())
    out += "<input type=\"hidden\" name=\"return\" value=\"" + html_escape(p.return_to) + "\">";
  if (!p.challenge.empty())
    out += "<input type=\"hidden\" name=\"challenge\" value=\"" + html_escape(p.challenge) + "\">";
  out += "<input type=\"hidden\" name=\"lang\" value=\"" + std::string(language_code(p.language)) +
         "\">";
  return out;
}

// A link to another page of the same flow, keeping its return address, challenge and language.
std::string with_return(std::string_view path, const FormPage& p) {
  std::string out(path);
  if (!p.return_to.empty()) out += "?return=" + form_urlencode(p.return_to);
  // A challenge travels in a link only beside a return address, whereas hidden() writes it
  // whenever it is set.
  if (!p.return_to.empty() && !p.challenge.empty())
    out += "&challenge=" + form_urlencode(p.challenge);
  out += (p.return_to.empty() ? "?lang=" : "&lang=") + std::string(language_code(p.language));
  // Escaping comes last, over the whole URL, because its & separators land in an href: return "x"
  // and challenge "y" give "?return=x&amp;challenge=y&amp;lang=...". Callers insert the result as
  // it is; a second escape would break the link.
  return html_escape(out);
}

// Only the value is escaped; the other arguments go in as given and must already be fit for HTML.
// The name doubles as the id the label points to, so it can appear once per page. Password fields
// pass no value, so a typed password is not sent back in the page.
std::string field(std::string_view name, std::string_view label, std::string_view type,
                  std::string_view autocomplete, std::string_view value = {}) {
  std::string id(name);
  return "<label for=\"" + id + "\">" + std::string(label) + "</label><input id=\"" + id +
         "\" name=\"" + id + "\" type=\"" + std::string(type) + "\" autocomplete=\"" +
         std::string(autocomplete) + "\" required" +
         (value.empty() ? std::string() : " value=\"" + html_escape(value) + "\"") + ">";
}

}  // namespace

// Fits both element text and attributes in either kind of quote. One pass over the input means the
// & of an added entity is not escaped again: a<b&c becomes a&lt;b&amp;c. Calling it twice on the
// same text does double the escaping. UTF-8 passes through intact, since the bytes of a multibyte
// character never equal these ASCII ones.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string sign_in_page(const FormPage& p) {
  const Language l = p.language;
  std::string links = "<p class=\"links\">";
  if (p.signup_open)
    links += "<a href=\"" + with_return("/signup/", p) + "\">" +
             std::string(text(ServiceText::SignUpLink, l)) + "</a>";
  // This link keeps the language only; the return address and challenge are dropped here, unlike
  // in the sign-up link.
  links += "<a href=\"/account/password/?lang=" + std::string(language_code(l)) + "\">" +
           std::string(text(ServiceText::ChangePassword, l)) + "</a></p>";
  return head(l, text(ServiceText::SignInTitle, l)) + error_block(p) +
         "<form method=\"post\" action=\"/login/\">" + hidden(p) +
         field("email", text(ServiceText::EmailLabel, l), "email", "username", p.email) +
         field("password", text(ServiceText::PasswordLabel, l), "password", "current-password") +
         "<button type=\"submit\">" + std::string(text(ServiceText::SignInButton, l)) +
         "</button></form>" + links + kTail;
}

// The two passwords are sent as "password" and "confirm"; the page does not compare them, so that
// falls to the code receiving the POST.
std::string sign_up_page(const FormPage& p) {
  const Language l = p.language;
  return head(l, text(ServiceText::SignUpTitle, l)) + error_block(p) +
         "<form method=\"post\" action=\"/signup/\">" + hidden(p) +
         field("email", text(ServiceText::EmailLabel, l), "email", "username", p.email) +
         field("password", text(ServiceText::ChosenPasswordLabel, l), "password", "new-password") +
         field("confirm", text(ServiceText::RepeatPasswordLabel, l), "password", "new-password") +
         "<button type=\"submit\">" + std::string(text(ServiceText::SignUpButton, l)) +
         "</button></form><p class=\"links\"><a href=\"" + with_return("/login/", p) + "\">" +
         std::string(text(ServiceText::HaveAccountLink, l)) + "</a></p>" + kTail;
}

// Here "password" is the current password and "new_password" the chosen one, while on the sign-up
// page "password" is the chosen one.
std::string password_page(const FormPage& p) {
  const Language l = p.language;
  return head(l, text(ServiceText::ChangePassword, l)) + error_block(p) +
         "<form method=\"post\" action=\"/account/password/\">" + hidden(p) +
         field("email", text(ServiceText::EmailLabel, l), "email", "username", p.email) +
         field("password", text(ServiceText::CurrentPasswordLabel, l), "password",
               "current-password") +
         field("new_password", text(ServiceText::NewPasswordLabel, l), "password", "new-password") +
         field("confirm", text(ServiceText::RepeatNewPasswordLabel, l), "password",
               "new-password") +
         "<button type=\"submit\">" + std::string(text(ServiceText::ChangePassword, l)) +
         "</button></form>" + kTail;
}

// An empty link leaves out the whole link paragraph, and link_text is then ignored. The link is
// escaped for HTML but not URL-encoded, so it must already be a valid URL. The text parameter
// hides the text() helper inside this function.
std::string message_page(Language language, std::string_view title, std::string_view text,
                         std::string_view link, std::string_view link_text) {
  std::string out = head(language, title) + "<p>" + html_escape(text) + "</p>";
  if (!link.empty())
    out += "<p><a href=\"" + html_escape(link) + "\">" + html_escape(link_text) + "</a></p>";
  return out + kTail;
}

std::string downloads_page(Language language, const std::vector<std::string>& files) {
  std::string out = head(language, text(ServiceText::DownloadsTitle, language));
  if (files.empty())
    return out + "<p>" + std::string(text(ServiceText::NoDownloads, language)) + "</p>" + kTail;
  out += "<ul>";
  // Files are listed in the order given. The href is URL-encoded first and then escaped, while the
  // visible name is only escaped: a&b.zip links to a%26b.zip but still reads as a&b.zip.
  for (const auto& f : files)
    out += "<li><a href=\"/download/" + html_escape(form_urlencode(f)) + "\">" + html_escape(f) +
           "</a></li>";
  return out + "</ul>" + kTail;
}

}  // namespace tessary::server
