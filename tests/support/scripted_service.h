#pragma once
// A stand-in for the service, on 127.0.0.1, started by the test that needs it. Each test
// scripts the answers route by route; every request is recorded. Plain HTTP by default,
// TLS when given a certificate and key.

#include <httplib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/json_strict.h"

namespace tessary::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string authorization;
  std::string content_type;
  std::string body;
};

class ScriptedService {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  ScriptedService();
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  ScriptedService(const std::filesystem::path& cert, const std::filesystem::path& key);
#endif
  ~ScriptedService();
  ScriptedService(const ScriptedService&) = delete;
  ScriptedService& operator=(const ScriptedService&) = delete;

  // "http://127.0.0.1:PORT" (or https://).
  std::string url() const { return url_; }
  // Sets the answer of a route ("GET", "/api/prompts/sync"); unscripted routes answer 404.
  void on(const std::string& method, const std::string& path, Handler handler);
  // Stops serving; later connections are refused. Called by the destructor too.
  void stop();

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& method,
                                           const std::string& path) const;

 private:
  void serve(std::unique_ptr<httplib::Server> server, const char* scheme);
  void dispatch(const httplib::Request& req, httplib::Response& res);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string url_;
  mutable std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::vector<RecordedRequest> requests_;
};

// Answers a JSON body with the given status.
void answer_json(httplib::Response& res, int status, const Json& body);

// A service that keeps the account's records and accepts every pushed change: the record
// gets the next revision and is acknowledged with `prompt` and `accepted` true; the pull
// answers every record with protocol 2. Installed on POST and GET /api/prompts/sync.
class AcceptingSyncService {
 public:
  explicit AcceptingSyncService(ScriptedService& service);
  std::map<std::string, Json> records() const;
  void put(const Json& record);  // stores a record as if another device had pushed it
  // Puts every record back to an earlier copy, as a service restored from a backup would.
  void restore(std::map<std::string, Json> records);
  // The next `pushes` pushes are applied, but their answers are lost (503).
  void lose_answers(int pushes);

 private:
  struct State {
    std::mutex mutex;
    std::map<std::string, Json> records;
    int answers_to_lose = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tessary::testing
