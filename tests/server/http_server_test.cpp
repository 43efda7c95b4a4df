// The service's HTTP layer against clients that misbehave: floods of headers, bodies that
// never end, connections that trickle or idle, and many connections from one address.

#include "server/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/server/raw_client.h"

namespace tessary::testing {
namespace {

using server::HttpOptions;
using server::HttpRequest;
using server::HttpResponse;
using server::HttpServer;
using namespace std::chrono_literals;

int status_of(const std::string& answer) {
  if (!answer.starts_with("HTTP/1.1 ")) return 0;
  return std::stoi(answer.substr(9, 3));
}

class HttpServerTest : public ::testing::Test {
 protected:
  void start() {
    options.host = "127.0.0.1";
    options.port = 0;
    server = std::make_unique<HttpServer>(
        options,
        [this](const HttpRequest& req, size_t& cap) -> std::optional<HttpResponse> {
          cap = body_cap;
          if (req.path == "/refuse") {
            HttpResponse r;
            r.status = 401;
            r.body = "no";
            return r;
          }
          return std::nullopt;
        },
        [this](const HttpRequest& req, HttpResponse& res) {
          handled++;
          if (req.path == "/stream") {
            res.content_type = "text/plain";
            res.stream = [](const server::PieceWriter& write) {
              const std::string piece(1000, 'x');
              for (int i = 0; i < 5000; ++i)
                if (!write(piece)) return false;
              return true;
            };
            return;
          }
          res.body = req.client + " " + std::to_string(req.body.size());
        });
    auto address = server->start();
    ASSERT_TRUE(address) << address.error();
    port = std::stoi(address->substr(address->rfind(':') + 1));
  }
  void TearDown() override {
    if (server) server->stop();
  }
  std::string get(const std::string& path, const char* source = "127.0.0.1") {
    RawClient c(port, source);
    c.send_all("GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    return c.read_all();
  }

  HttpOptions options;
  size_t body_cap = 1024;
  std::unique_ptr<HttpServer> server;
  int port = 0;
  std::atomic<int> handled{0};
};

TEST(ClientAddress, ATrustedProxyNamesTheClientAndNobodyElseDoes) {
  const std::vector<std::string> proxies = {"127.0.0.1", "10.0.0.2"};
  struct Case {
    std::string peer;
    std::vector<std::string> forwarded;
    std::string client;
  } cases[] = {
      {"203.0.113.9", {"198.51.100.1"}, "203.0.113.9"},            // not a proxy: ignored
      {"127.0.0.1", {}, "127.0.0.1"},                              // proxy, no header
      {"127.0.0.1", {"198.51.100.1"}, "198.51.100.1"},             // proxy names the client
      {"127.0.0.1", {"6.6.6.6, 198.51.100.1"}, "198.51.100.1"},    // forged hop on the left
      {"127.0.0.1", {"198.51.100.1, 10.0.0.2"}, "198.51.100.1"},   // two proxies in a row
      {"127.0.0.1", {"6.6.6.6", "198.51.100.1"}, "198.51.100.1"},  // repeated headers
      {"127.0.0.1", {" , "}, "127.0.0.1"},                         // nothing usable
  };
  for (const Case& c : cases)
    EXPECT_EQ(server::client_address(c.peer, c.forwarded, proxies), c.client) << c.peer;
}

TEST_F(HttpServerTest, OversizedHeadersAndBodiesAreRefusedWithoutBeingRead) {
  start();
  // Headers beyond the connection's memory: refused, never handled.
  {
    RawClient c(port);
    std::string request = "GET / HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 40; ++i) request += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
    request += "\r\n";
    c.send_all(request);
    const int status = status_of(c.read_all());
    EXPECT_TRUE(status == 431 || status == 413) << status;
  }
  // An announced body over the cap: 413 before a byte of it is sent.
  {
    RawClient c(port);
    c.send_all("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\n");
    EXPECT_EQ(status_of(c.read_all(2000ms)), 413);
  }
  // A chunked body that goes past the cap: the connection is cut long before it ends.
  {
    RawClient c(port);
    c.send_all("POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
    const std::string chunk = "1000\r\n" + std::string(0x1000, 'b') + "\r\n";
    size_t sent = 0;
    while (sent < 64u * 1024 * 1024 && c.send_all(chunk)) sent += 0x1000;
    EXPECT_LT(sent, 16u * 1024 * 1024);
  }
  // A refusal from the screen is sent at once, the body unread.
  {
    RawClient c(port);
    c.send_all("POST /refuse HTTP/1.1\r\nHost: x\r\nContent-Length: 500\r\n\r\n");
    EXPECT_EQ(status_of(c.read_all(2000ms)), 401);
  }
  EXPECT_EQ(handled, 0);
  // Within the caps everything works, chunked included.
  RawClient c(port);
  c.send_all("POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
             "5\r\nhello\r\n0\r\n\r\n");
  const std::string answer = c.read_all();
  EXPECT_EQ(status_of(answer), 200);
  EXPECT_NE(answer.find("127.0.0.1 5"), std::string::npos);
  EXPECT_NE(answer.find("X-Content-Type-Options: nosniff"), std::string::npos);
}

TEST_F(HttpServerTest, ARequestMustArriveWithinItsDeadlineHoweverItTrickles) {
  options.request_deadline = 1s;
  options.idle_timeout = 5s;
  start();
  RawClient slow(port);
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n";
  bool cut = false;
  const auto began = std::chrono::steady_clock::now();
  for (char ch : request + std::string(200, ' ')) {
    if (!slow.send_all(std::string(1, ch)) || slow.closed_within(100ms)) {
      cut = true;
      break;
    }
  }
  EXPECT_TRUE(cut);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 4s);
  // Meanwhile and afterwards, others are served.
  EXPECT_EQ(status_of(get("/")), 200);
}

TEST_F(HttpServerTest, OneAddressHasItsShareOfConnectionsAndNoMore) {
  options.connections_per_address = 3;
  options.trusted_proxies = {"127.0.0.3"};
  start();
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<RawClient>(port));
  std::this_thread::sleep_for(200ms);
  RawClient fourth(port);
  fourth.send_all("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(status_of(fourth.read_all(2000ms)), 0) << "the fourth connection is refused";
  EXPECT_EQ(status_of(get("/", "127.0.0.2")), 200) << "another address is served";
  // A trusted proxy carries many clients: it is not held to one address's share.
  std::vector<std::unique_ptr<RawClient>> proxied;
  for (int i = 0; i < 5; ++i) proxied.push_back(std::make_unique<RawClient>(port, "127.0.0.3"));
  RawClient c(port, "127.0.0.3");
  c.send_all("GET / HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: 198.51.100.7\r\nConnection: close\r\n\r\n");
  const std::string answer = c.read_all();
  EXPECT_EQ(status_of(answer), 200);
  EXPECT_NE(answer.find("198.51.100.7 0"), std::string::npos);
  idle.clear();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(status_of(get("/")), 200) << "closed connections give their share back";
}

TEST_F(HttpServerTest, AStreamedAnswerArrivesWholeAndStopEndsEverything) {
  start();
  const std::string answer = get("/stream");
  EXPECT_EQ(status_of(answer), 200);
  const size_t body = answer.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  // Chunked transfer: the payload holds 5,000,000 'x' among the chunk sizes.
  EXPECT_EQ(std::count(answer.begin() + static_cast<long>(body), answer.end(), 'x'), 5000000);

  // A client that asks and never reads does not keep stop() waiting for ever.
  RawClient stuck(port);
  stuck.send_all("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(300ms);
  const auto began = std::chrono::steady_clock::now();
  server->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - began, options.idle_timeout + 5s);
}

TEST_F(HttpServerTest, StoppingRightAfterStartingReturns) {
  for (int i = 0; i < 5; ++i) {
    start();
    server->stop();
    server.reset();
  }
}

}  // namespace
}  // namespace tessary::testing
