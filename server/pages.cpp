#include "server/pages.h"

#include "core/net/form_urlencoding.h"

namespace tessary::server {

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

std::string head(std::string_view title) {
  return "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>" +
         html_escape(title) +
         " · Tessary</title>"
         "<link rel=\"stylesheet\" href=\"/assets/style.css\"></head><body><main><h1>" +
         html_escape(title) + "</h1>";
}

constexpr const char* kTail = "</main></body></html>";

std::string error_block(const FormPage& p) {
  std::string out;
  if (!p.notice.empty()) out += "<p role=\"status\">" + html_escape(p.notice) + "</p>";
  if (!p.error.empty()) out += "<p class=\"error\" role=\"alert\">" + html_escape(p.error) + "</p>";
  return out;
}

std::string hidden(const FormPage& p) {
  std::string out = "<input type=\"hidden\" name=\"csrf\" value=\"" + html_escape(p.csrf) + "\">";
  if (!p.return_to.empty())
    out += "<input type=\"hidden\" name=\"return\" value=\"" + html_escape(p.return_to) + "\">";
  if (!p.challenge.empty())
    out += "<input type=\"hidden\" name=\"challenge\" value=\"" + html_escape(p.challenge) + "\">";
  return out;
}

std::string with_return(std::string_view path, const FormPage& p) {
  std::string out(path);
  if (!p.return_to.empty()) out += "?return=" + form_urlencode(p.return_to);
  if (!p.return_to.empty() && !p.challenge.empty())
    out += "&challenge=" + form_urlencode(p.challenge);
  return html_escape(out);
}

std::string field(std::string_view name, std::string_view label, std::string_view type,
                  std::string_view autocomplete, std::string_view value = {}) {
  std::string id(name);
  return "<label for=\"" + id + "\">" + std::string(label) + "</label><input id=\"" + id +
         "\" name=\"" + id + "\" type=\"" + std::string(type) + "\" autocomplete=\"" +
         std::string(autocomplete) + "\" required" +
         (value.empty() ? std::string() : " value=\"" + html_escape(value) + "\"") + ">";
}

}  // namespace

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
  std::string links = "<p class=\"links\">";
  if (p.signup_open) links += "<a href=\"" + with_return("/signup/", p) + "\">注册账号</a>";
  links += "<a href=\"/account/password/\">修改密码</a></p>";
  return head("登录 Tessary") + error_block(p) + "<form method=\"post\" action=\"/login/\">" +
         hidden(p) + field("email", "邮箱", "email", "username", p.email) +
         field("password", "密码", "password", "current-password") +
         "<button type=\"submit\">登录</button></form>" + links + kTail;
}

std::string sign_up_page(const FormPage& p) {
  return head("注册 Tessary 账号") + error_block(p) + "<form method=\"post\" action=\"/signup/\">" +
         hidden(p) + field("email", "邮箱", "email", "username", p.email) +
         field("password", "密码（至少 8 个字符）", "password", "new-password") +
         field("confirm", "再次输入密码", "password", "new-password") +
         "<button type=\"submit\">注册</button></form><p class=\"links\"><a href=\"" +
         with_return("/login/", p) + "\">已有账号，去登录</a></p>" + kTail;
}

std::string password_page(const FormPage& p) {
  return head("修改密码") + error_block(p) +
         "<form method=\"post\" action=\"/account/password/\">" + hidden(p) +
         field("email", "邮箱", "email", "username", p.email) +
         field("password", "当前密码", "password", "current-password") +
         field("new_password", "新密码（至少 8 个字符）", "password", "new-password") +
         field("confirm", "再次输入新密码", "password", "new-password") +
         "<button type=\"submit\">修改密码</button></form>" + kTail;
}

std::string message_page(std::string_view title, std::string_view text, std::string_view link,
                         std::string_view link_text) {
  std::string out = head(title) + "<p>" + html_escape(text) + "</p>";
  if (!link.empty())
    out += "<p><a href=\"" + html_escape(link) + "\">" + html_escape(link_text) + "</a></p>";
  return out + kTail;
}

std::string downloads_page(const std::vector<std::string>& files) {
  std::string out = head("下载 Tessary");
  if (files.empty()) return out + "<p>暂无可下载的版本。</p>" + kTail;
  out += "<ul>";
  for (const auto& f : files)
    out += "<li><a href=\"/download/" + html_escape(form_urlencode(f)) + "\">" + html_escape(f) +
           "</a></li>";
  return out + "</ul>" + kTail;
}

}  // namespace tessary::server
