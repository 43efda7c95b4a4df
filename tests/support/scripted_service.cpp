/*
 * Runs an httplib server on a background thread and answers requests from a table of handlers
 * keyed by method and path. GET and POST requests go through one dispatcher, which records the
 * request and looks up its handler under a mutex, then runs the handler unlocked. Tests script and
 * inspect from their own thread while the server's threads dispatch, so the table and the log
 * share that mutex. A second class installs two handlers on such a server and keeps its records in
 * a state block with its own mutex.
 */
#include "tests/support/scripted_service.h"

namespace tessary::testing {

ScriptedService::ScriptedService() { serve(std::make_unique<httplib::Server>(), "http"); }

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
ScriptedService::ScriptedService(const std::filesystem::path& cert,
                                 const std::filesystem::path& key) {
  serve(std::make_unique<httplib::SSLServer>(cert.string().c_str(), key.string().c_str()),
        "https");
}
#endif

ScriptedService::~ScriptedService() { stop(); }

void ScriptedService::serve(std::unique_ptr<httplib::Server> server, const char* scheme) {
  server_ = std::move(server);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    dispatch(req, res);
  };
  // Without it, the answer's header and body writes meet delayed acknowledgements.
  server_->set_tcp_nodelay(true);
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  // The system picks a free port, so tests running side by side do not collide; the URL can be
  // built only after this.
  int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("the scripted service cannot bind a port");
  url_ = std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only works once the accept loop runs; requests already queue on the socket.
  while (!server_->is_running()) std::this_thread::yield();
}

void ScriptedService::stop() {
  // After the first stop the thread is no longer joinable, so the destructor's call does nothing.
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

void ScriptedService::on(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[method + " " + path] = std::move(handler);
}

void ScriptedService::dispatch(const httplib::Request& req, httplib::Response& res) {
  // A copy is taken so that the handler runs without the lock: it may itself call on() or
  // requests(), which would deadlock on this mutex.
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back({req.method, req.path, req.get_header_value("Authorization"),
                         req.get_header_value("Content-Type"), req.body});
    auto it = handlers_.find(req.method + " " + req.path);
    if (it != handlers_.end()) handler = it->second;
  }
  if (handler)
    handler(req, res);
  else
    res.status = 404;
}

std::vector<RecordedRequest> ScriptedService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> ScriptedService::requests_to(const std::string& method,
                                                          const std::string& path) const {
  std::vector<RecordedRequest> out;
  // requests() takes the lock and returns a copy, so this method must not hold the mutex itself.
  for (auto& r : requests())
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

void answer_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

AcceptingSyncService::AcceptingSyncService(ScriptedService& service) {
  // The handlers hold the shared state and not `this`, so they stay valid if this object goes
  // before the service.
  auto state = state_;
  service.on("POST", "/api/prompts/sync",
             [state](const httplib::Request& req, httplib::Response& res) {
               Json push = Json::parse(req.body);
               Json acks = Json::array();
               std::lock_guard lock(state->mutex);
               for (const Json& change : push["changes"]) {
                 Json record = change;
                 for (const char* row_member : {"operation_id", "base_revision", "purged"})
                   record.erase(row_member);
                 const std::string id = record["id"];
                 // A new id starts at 1 and a stored one goes up by one, so a record at revision 4
                 // comes back as 5. The operation_id is echoed, not compared, so a change sent
                 // twice counts twice.
                 int64_t revision = 1;
                 if (auto it = state->records.find(id); it != state->records.end())
                   revision = it->second["revision"].get<int64_t>() + 1;
                 record["revision"] = revision;
                 state->records[id] = record;
                 acks.push_back({{"id", id},
                                 {"operation_id", change["operation_id"]},
                                 {"accepted", true},
                                 {"accepted_revision", revision},
                                 {"prompt", record}});
               }
               // Checked after the records are stored: the client sees a 503 although its changes
               // took effect.
               if (state->answers_to_lose > 0) {
                 --state->answers_to_lose;
                 return answer_json(res, 503, {{"error", "answer lost"}});
               }
               answer_json(res, 200, {{"acknowledgements", acks}});
             });
  service.on("GET", "/api/prompts/sync", [state](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(state->mutex);
    Json changes = Json::array();
    for (auto& [id, record] : state->records) changes.push_back(record);
    answer_json(res, 200, {{"protocol", 2}, {"changes", changes}});
  });
}

std::map<std::string, Json> AcceptingSyncService::records() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

void AcceptingSyncService::put(const Json& record) {
  std::lock_guard lock(state_->mutex);
  // The record keeps the revision it carries, and the next push of that id counts on from there.
  state_->records[record["id"]] = record;
}

void AcceptingSyncService::lose_answers(int pushes) {
  std::lock_guard lock(state_->mutex);
  state_->answers_to_lose = pushes;
}

void AcceptingSyncService::restore(std::map<std::string, Json> records) {
  std::lock_guard lock(state_->mutex);
  state_->records = std::move(records);
}

}  // namespace tessary::testing
