/*
 * Runs the HTTP client against a scripted local service and checks what callers get for answers,
 * transport failures, timeouts and aborts. It also checks the reason phrases of status lines and
 * the rules that decide which service URL and CA file are accepted. A result is an error only when
 * no answer arrived; an HTTP status, whatever its number, is a successful send.
 */
#include "core/net/http_client.h"

#include <gtest/gtest.h>

#include <future>

#include "core/net/service_config.h"
#include "tests/support/scripted_service.h"
#include "tests/support/temp_dir.h"

namespace tessary::testing {
namespace {

TEST(HttpClient, AnswersEveryStatusWithItsCookiesInOrderAndTheWholeBody) {
  ScriptedService service;
  // Three million bytes, so that a body arriving in many chunks must be put together completely.
  const std::string big(3'000'000, 'x');
  service.on("POST", "/echo", [&](const httplib::Request& req, httplib::Response& res) {
    res.status = 418;
    res.set_header("Set-Cookie", "b=2; Path=/");
    res.set_header("Set-Cookie", "a=1");
    res.set_content(req.body + big, "text/plain");
  });
  service.on("GET", "/moved", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", service.url() + "/echo");
  });
  HttpClient client({.service_url = service.url()});

  auto r = client.send({"POST", "/echo", {"X-Test: 1"}, "sent "});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 418);
  EXPECT_EQ(r->set_cookies, (std::vector<std::string>{"b=2; Path=/", "a=1"}));
  EXPECT_EQ(r->body, "sent " + big);

  // Redirects reach the caller as their status.
  auto moved = client.send({"GET", "/moved", {}, ""});
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->status, 302);
  // One request for each send: had the client followed the redirect, /echo would have been asked a
  // third time.
  EXPECT_EQ(service.requests().size(), 2u);
}

TEST(HttpClient, TransportFailuresAnswerTheClientsText) {
  std::string url;
  {
    // Lives only long enough to give a URL. When the block ends nothing listens at that address,
    // and the connection is refused.
    ScriptedService gone;
    url = gone.url();
  }
  HttpClient client({.service_url = url});
  auto refused = client.send({"GET", "/", {}, ""});
  ASSERT_FALSE(refused);
  // Leaves out the first letter so that both "Connect" and "connect" match.
  EXPECT_NE(refused.error().find("onnect"), std::string::npos) << refused.error();
  // Named as what failed, in both languages, with libcurl's words kept as the detail.
  EXPECT_EQ(refused.error_code(), ErrorCode::ServiceUnreachable);
  EXPECT_TRUE(refused.error().starts_with("无法连接同步服务（")) << refused.error();
  const std::string english = error_text(refused.take_error(), Language::English);
  EXPECT_TRUE(english.starts_with("Cannot reach the sync service (" + refused.take_error().detail))
      << english;

  // A service that does not answer in time.
  ScriptedService slow;
  // Holds the handler until the test lets it go, so the answer is late however slow the machine
  // is.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  slow.on("GET", "/slow", [released](const httplib::Request&, httplib::Response& res) {
    released.wait();
    res.status = 200;
  });
  HttpClient impatient({.service_url = slow.url(), .timeout = std::chrono::milliseconds(100)});
  auto late = impatient.send({"GET", "/slow", {}, ""});
  // Comes before the assertions, so the handler can finish even if one of them ends the test
  // early.
  release.set_value();
  ASSERT_FALSE(late);
  EXPECT_NE(late.error().find("timed out"), std::string::npos) << late.error();

  // An abort also holds for sends that start later. The handler no longer blocks, so without the
  // abort this send could succeed; the count of 1 shows that it never reached the service.
  impatient.abort_all();
  auto aborted = impatient.send({"GET", "/slow", {}, ""});
  ASSERT_FALSE(aborted);
  EXPECT_EQ(slow.requests().size(), 1u);
}

// A code without a known phrase keeps its number and gets a placeholder, even within a familiar
// class such as 2xx.
TEST(HttpClient, StatusLines) {
  EXPECT_EQ(status_line(503), "503 Service Unavailable");
  EXPECT_EQ(status_line(302), "302 Found");
  EXPECT_EQ(status_line(404), "404 Not Found");
  EXPECT_EQ(status_line(599), "599 <unknown status code>");
  EXPECT_EQ(status_line(299), "299 <unknown status code>");
}

TEST(ServiceConfig, TheBaseUrlMustBeAnHttpsOriginOrLoopbackHttp) {
  TempDir dir;
  struct Case {
    const char* url;
    bool accepted;
  };
  // Plain http is accepted for localhost in any letter case, for [::1] and for 127.x.x.x
  // addresses. Names that merely begin like a loopback host are refused, as are user info, a query
  // and any path, even a lone slash.
  const Case cases[] = {
      {"https://sync.example.com", true},
      {"https://sync.example.com:8443", true},
      {"https://[2001:db8::1]", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.3.2.1", true},
      {"http://[::1]:9", true},
      {"http://localhost:8080", true},
      {"http://LOCALHOST", true},
      {"http://example.com", false},
      {"http://128.0.0.1", false},
      {"http://localhost.example.com", false},
      {"http://127.0.0.1.example.com", false},
      {"http://user@127.0.0.1", false},
      {"https://sync.example.com/", false},
      {"https://sync.example.com/api", false},
      {"https://sync.example.com?x=1", false},
      {"ftp://127.0.0.1", false},
      {"sync.example.com", false},
  };
  for (const auto& c : cases) {
    auto config = resolve_service_config(c.url, nullptr);
    EXPECT_EQ(static_cast<bool>(config), c.accepted) << c.url;
    if (config)
      EXPECT_EQ(config->service_url, c.url);
    else
      EXPECT_NE(config.error().find(c.url), std::string::npos) << config.error();
  }

  // Unset (or empty), the built-in URL applies; it is an https origin.
  auto built_in = resolve_service_config("", nullptr);
  ASSERT_TRUE(built_in) << built_in.error();
  EXPECT_EQ(built_in->service_url, built_in_service_url());
  EXPECT_TRUE(built_in->service_url.starts_with("https://"));
  EXPECT_FALSE(built_in->ca_file);

  // The null URL is valid here and falls back to the built-in one, so the failure can only come
  // from the CA file, which does not exist. The error names the variable to correct.
  auto missing_ca = resolve_service_config(nullptr, (dir / "none.pem").string().c_str());
  ASSERT_FALSE(missing_ca);
  EXPECT_NE(missing_ca.error().find("TESSARY_CA_FILE"), std::string::npos);
}

}  // namespace
}  // namespace tessary::testing
