/*
 * Serves HTTP or HTTPS through libmicrohttpd, whose polling threads do the socket work while
 * worker threads run the handler. on_request is called several times per request: it gathers
 * headers and body into an Exchange, suspends the connection and queues a job. The worker leaves
 * its answer in the Exchange and resumes the connection, and the next on_request call sends it.
 * Streamed answers go through a bounded buffer that the worker fills and the polling thread
 * drains, each waking the other. A reaper thread cuts connections that are too slow to send a
 * request. stop() winds all this down in a fixed order.
 */
#include "server/http_server.h"

#include <microhttpd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "server/system.h"

namespace tessary::server {

namespace {

using Clock = std::chrono::steady_clock;

// Mozilla's "intermediate" settings in GnuTLS terms: TLS 1.2 and 1.3, forward-secret key
// exchange, AEAD ciphers only.
constexpr const char* kTlsPriorities =
    "SECURE128:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:"
    "+CHACHA20-POLY1305:-MAC-ALL:+AEAD:-KX-ALL:+ECDHE-RSA:+ECDHE-ECDSA:+DHE-RSA:%SERVER_PRECEDENCE";

// Bytes of a streamed answer held ahead of the client.
constexpr size_t kStreamBuffer = 256 * 1024;

// Compares without regard to case. The casts are needed because tolower is undefined for negative
// values, which a plain char above 127 may hold.
bool equal_names(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// A file that cannot be opened gives nullopt, while an empty one gives an empty string.
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// What the service knows of one connection, for the deadline and the per-address count.
struct Connection {
  MHD_socket fd = MHD_INVALID_SOCKET;
  std::string peer;
  bool counted = false;          // counted against its address
  // Set when the connection opens and again when a request on it completes, so the wait for the
  // next request's first byte uses up the deadline too.
  Clock::time_point since;       // first byte of the request being received
  bool receiving = true;         // a request is being received (the deadline runs)
};

// A streamed answer: a worker writes, the connection's polling thread reads.
struct Stream {
  // Guards the fields below except connection, which is set before the stream is shared and does
  // not change afterwards.
  std::mutex mutex;
  std::condition_variable room;
  std::string buffer;
  size_t offset = 0;
  // done: the worker wrote everything. failed: the answer ends short. gone: the library released
  // the response, so nobody will read again. suspended: the connection rests until the worker
  // wakes it.
  bool done = false, failed = false, gone = false, suspended = false;
  MHD_Connection* connection = nullptr;
};

// One request, from its request line to its answer.
struct Exchange {
  Clock::time_point started = Clock::now();
  HttpRequest request;
  bool headers_seen = false;
  // The largest body accepted, as the screen set it once the headers were in.
  size_t body_cap = 0;
  // Set once the request has been offered to the workers, so that it is offered only once.
  bool dispatched = false;
  bool suspended = false;
  // The answer, its status and its size are filled in while the connection is suspended and used
  // by the polling thread after the resume, which is why they have no lock.
  MHD_Response* answer = nullptr;
  int status = 0;
  int64_t bytes = 0;
};

}  // namespace

// The first header of that name wins. A missing header and an empty one both give an empty string.
std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (equal_names(k, name)) return v;
  return {};
}

std::vector<std::string> HttpRequest::headers_named(std::string_view name) const {
  std::vector<std::string> all;
  for (const auto& [k, v] : headers)
    if (equal_names(k, name)) all.push_back(v);
  return all;
}

// Parameter names, unlike header names, must match in case. For a query of a=1&a=2, asking for "a"
// gives "1".
std::string HttpRequest::param(std::string_view name) const {
  for (const auto& [k, v] : query)
    if (k == name) return v;
  return {};
}

// Cuts each Cookie header at the semicolons. With "a=1; b=2" and the name "b", the piece "a=1"
// fails, " b=2" loses its space and gives "2".
std::string HttpRequest::cookie(std::string_view name) const {
  for (const std::string& header : headers_named("Cookie")) {
    std::string_view all = header;
    while (!all.empty()) {
      size_t end = all.find(';');
      std::string_view one = all.substr(0, end);
      while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
      // The length test comes first so that reading one[name.size()] stays in range; the '=' test
      // keeps "id" from matching "idx=5".
      if (one.size() > name.size() && one.starts_with(name) && one[name.size()] == '=')
        return std::string(one.substr(name.size() + 1));
      if (end == std::string_view::npos) break;
      all.remove_prefix(end + 1);
    }
  }
  return {};
}

// Forwarded headers count only when the peer itself is a trusted proxy; otherwise any client could
// choose its own address. With a trusted peer and hops "A, B, P" where P is trusted too, the walk
// from the right skips P and gives B.
std::string client_address(const std::string& peer, const std::vector<std::string>& forwarded_for,
                           const std::vector<std::string>& trusted_proxies) {
  auto trusted = [&](const std::string& a) {
    return std::find(trusted_proxies.begin(), trusted_proxies.end(), a) != trusted_proxies.end();
  };
  if (!trusted(peer)) return peer;
  // Several headers join into one list in the order received, so the last entry of the last header
  // is the nearest hop.
  std::vector<std::string> hops;
  for (const std::string& header : forwarded_for) {
    std::string_view rest = header;
    for (;;) {
      size_t comma = rest.find(',');
      hops.push_back(trim(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  // The rightmost hop was added by the trusted proxy; earlier ones the client may forge.
  for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
    // An empty hop breaks the chain, and what stands left of it cannot be relied on, so the peer's
    // address is used.
    if (it->empty()) break;
    if (!trusted(*it)) return *it;
  }
  return peer;
}

struct HttpServer::Impl {
  HttpOptions options;
  RequestScreen screen;
  RequestHandler handler;
  MHD_Daemon* daemon = nullptr;
  MHD_socket listen_fd = MHD_INVALID_SOCKET;
  std::string cert, key;
  bool tls = false;

  // Workers and their queue.
  std::mutex jobs_mutex;
  // Shared by the workers waiting for jobs and by stop() waiting for them to run out.
  std::condition_variable jobs_ready;
  std::deque<std::function<void()>> jobs;
  std::vector<std::thread> workers;
  size_t busy = 0;
  bool stopping = false;

  // Connections, for the deadline and the per-address counts.
  std::mutex connections_mutex;
  std::unordered_set<Connection*> connections;
  std::unordered_map<std::string, unsigned> per_address;
  std::condition_variable reaper_wake;
  std::thread reaper;

  // Streams whose connection may be suspended, so that stop() can release them.
  std::mutex streams_mutex;
  std::unordered_set<std::shared_ptr<Stream>> streams;

  std::mutex stop_mutex;
  std::condition_variable stopped_cv;
  bool stop_started = false, stopped = false;

  bool trusted(const std::string& address) const {
    const auto& t = options.trusted_proxies;
    return std::find(t.begin(), t.end(), address) != t.end();
  }

  void problem(const std::string& what) {
    if (options.problem_log) options.problem_log(what);
  }

  // --- workers ---

  bool enqueue(std::function<void()> job) {
    std::lock_guard lock(jobs_mutex);
    // A full queue refuses the job instead of growing; on_request then answers 503.
    if (stopping || jobs.size() >= options.queued) return false;
    jobs.push_back(std::move(job));
    jobs_ready.notify_one();
    return true;
  }

  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(jobs_mutex);
        jobs_ready.wait(lock, [&] { return !jobs.empty() || stopping; });
        // The wait ended with no job, so the pool is stopping. Jobs still queued at that point are
        // run before a worker leaves.
        if (jobs.empty()) return;
        job = std::move(jobs.front());
        jobs.pop_front();
        // Counted under the same lock as the pop, so stop() cannot see an empty queue and no busy
        // worker while a job is just being taken.
        ++busy;
      }
      job();
      std::lock_guard lock(jobs_mutex);
      --busy;
      // Wakes everyone because stop() may be among the waiters, and it needs to see busy reach
      // zero.
      jobs_ready.notify_all();
    }
  }

  // --- the deadline ---

  void reap() {
    // Held for the whole walk and released only inside wait_for, so no connection is deleted while
    // it is looked at. The walk runs about every 500 ms, so a deadline may be overrun by about
    // that much.
    std::unique_lock lock(connections_mutex);
    while (!stopping_reaper) {
      reaper_wake.wait_for(lock, std::chrono::milliseconds(500));
      const auto now = Clock::now();
      for (Connection* c : connections)
        if (c->receiving && now - c->since > options.request_deadline && c->fd != MHD_INVALID_SOCKET) {
          // The polling thread sees the connection fail and closes it.
          shut_down(c->fd);
          // Keeps the next walk from shutting the same socket down again before the library
          // reports it closed.
          c->receiving = false;
        }
    }
  }
  bool stopping_reaper = false;

  static void on_connection(void* cls, MHD_Connection* connection, void** socket_context,
                            MHD_ConnectionNotificationCode code) {
    auto& self = *static_cast<Impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* c = new Connection;
      const MHD_ConnectionInfo* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      const MHD_ConnectionInfo* addr =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
      c->fd = fd ? fd->connect_fd : MHD_INVALID_SOCKET;
      c->peer = addr ? address_text(addr->client_addr) : std::string();
      c->since = Clock::now();
      // From the insert on, the reaper may read this connection, so its fields are filled in
      // beforehand.
      std::lock_guard lock(self.connections_mutex);
      self.connections.insert(c);
      if (!self.trusted(c->peer)) {
        c->counted = true;
        // on_accept only compares; the count rises here. With a limit of 2 and one connection
        // open, two more may both pass on_accept on different polling threads; they are counted as
        // 2 and 3, and the third is shut down.
        if (++self.per_address[c->peer] > self.options.connections_per_address && c->fd != MHD_INVALID_SOCKET)
          shut_down(c->fd);
      }
      *socket_context = c;
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
      auto* c = static_cast<Connection*>(*socket_context);
      if (!c) return;
      // Taken before the erase and kept through the delete, so the reaper never holds a pointer to
      // a deleted connection.
      std::lock_guard lock(self.connections_mutex);
      self.connections.erase(c);
      if (c->counted) {
        auto it = self.per_address.find(c->peer);
        // Dropping the entry at zero keeps the map to addresses that are connected now, not every
        // address ever seen.
        if (it != self.per_address.end() && --it->second == 0) self.per_address.erase(it);
      }
      c->fd = MHD_INVALID_SOCKET;
      delete c;
      *socket_context = nullptr;
    }
  }

  static MHD_Result on_accept(void* cls, const sockaddr* addr, socklen_t) {
    auto& self = *static_cast<Impl*>(cls);
    const std::string peer = address_text(addr);
    // Trusted proxies have no limit here, since one proxy's address may stand for many clients.
    if (self.trusted(peer)) return MHD_YES;
    std::lock_guard lock(self.connections_mutex);
    auto it = self.per_address.find(peer);
    return it != self.per_address.end() && it->second >= self.options.connections_per_address
               ? MHD_NO
               : MHD_YES;
  }

  static Connection* connection_of(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Connection*>(info->socket_context) : nullptr;
  }

  void set_receiving(MHD_Connection* connection, bool receiving) {
    Connection* c = connection_of(connection);
    if (!c) return;
    std::lock_guard lock(connections_mutex);
    c->receiving = receiving;
    // Only a switch to receiving restarts the clock; switching off leaves the old time, which the
    // reaper then ignores.
    if (receiving) c->since = Clock::now();
  }

  // --- requests ---

  static void* on_request_line(void*, const char*, MHD_Connection*) { return new Exchange; }

  // Runs once a request is over, whether it was answered or the connection broke off, and frees
  // its Exchange.
  static void on_completed(void* cls, MHD_Connection* connection, void** con_cls,
                           MHD_RequestTerminationCode code) {
    auto& self = *static_cast<Impl*>(cls);
    auto* x = static_cast<Exchange*>(*con_cls);
    *con_cls = nullptr;
    if (!x) return;
    if (self.options.access_log) {
      AccessLine line;
      // An empty peer means the headers were never processed, so the address is taken from the
      // connection and the method and path stay empty in the log.
      if (x->request.peer.empty()) {
        const MHD_ConnectionInfo* addr =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        line.client = addr ? address_text(addr->client_addr) : std::string();
      } else {
        line.client = x->request.client;
      }
      line.method = x->request.method;
      line.path = x->request.path;
      // Status 0 in the log marks a request that did not end normally, even if an answer had been
      // prepared.
      line.status = code == MHD_REQUEST_TERMINATED_COMPLETED_OK ? x->status : 0;
      line.bytes = x->bytes;
      line.ms = std::chrono::duration<double, std::milli>(Clock::now() - x->started).count();
      self.options.access_log(line);
    }
    // Still set only if the connection ended before the answer was queued; on_request clears it
    // when it queues one.
    if (x->answer) MHD_destroy_response(x->answer);
    delete x;
    // The next request on this connection has the whole deadline again.
    self.set_receiving(connection, true);
  }

  static MHD_Result collect(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto* pairs = static_cast<std::vector<std::pair<std::string, std::string>>*>(cls);
    // The library passes a null value for an argument without '=', which a std::string cannot be
    // built from.
    pairs->emplace_back(key ? key : "", value ? value : "");
    return MHD_YES;
  }

  // The library's answer for `res`; a streamed one also answers its stream in `stream`.
  MHD_Response* build(HttpResponse& res, MHD_Connection* connection, int64_t& bytes,
                      std::shared_ptr<Stream>* stream_out = nullptr) {
    MHD_Response* r = nullptr;
    if (res.stream) {
      auto stream = std::make_shared<Stream>();
      stream->connection = connection;
      {
        std::lock_guard lock(streams_mutex);
        streams.insert(stream);
      }
      // The library keeps only a raw pointer, so the response gets its own heap-held reference.
      // The stream then lives until both the worker and free_stream have let go of it.
      auto* held = new std::shared_ptr<Stream>(stream);
      r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 32 * 1024, &read_stream, held,
                                            &free_stream);
      if (!r) {
        delete held;
        return nullptr;
      }
      // The worker writes the answer once the response is queued.
      if (stream_out) *stream_out = stream;
    } else if (!res.file.empty()) {
      // On failure the file name is cleared before build calls itself, so the second pass takes
      // the plain body branch and cannot recurse further.
      r = file_response(res.file, bytes);
      if (!r) {
        res.status = 404;
        res.file.clear();
        res.body = "not found";
        return build(res, connection, bytes, stream_out);
      }
    } else {
      bytes = static_cast<int64_t>(res.body.size());
      // The body is copied because res is a local of the caller and is gone before the client has
      // received everything.
      r = MHD_create_response_from_buffer(res.body.size(), res.body.data(),
                                          MHD_RESPMEM_MUST_COPY);
    }
    if (!r) return nullptr;
    if (!res.content_type.empty())
      MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, res.content_type.c_str());
    for (const auto& [k, v] : res.headers) MHD_add_response_header(r, k.c_str(), v.c_str());
    MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
    if (tls) MHD_add_response_header(r, "Strict-Transport-Security", "max-age=31536000");
    return r;
  }

  // Called on a polling thread whenever the client can take more. Buffered bytes go out first, and
  // the end or failure is reported only once the buffer is empty.
  static ssize_t read_stream(void* cls, uint64_t, char* buf, size_t max) {
    auto& s = **static_cast<std::shared_ptr<Stream>*>(cls);
    std::lock_guard lock(s.mutex);
    if (s.offset < s.buffer.size()) {
      const size_t n = std::min(max, s.buffer.size() - s.offset);
      std::memcpy(buf, s.buffer.data() + s.offset, n);
      s.offset += n;
      // Space is reclaimed only when all is sent; until then the sent bytes stay in front of
      // offset, and the writer counts size minus offset.
      if (s.offset == s.buffer.size()) s.buffer.clear(), s.offset = 0;
      s.room.notify_all();
      return static_cast<ssize_t>(n);
    }
    // Ending with an error cuts the connection, so the client does not take a shortened answer for
    // a complete one.
    if (s.failed || s.gone) return MHD_CONTENT_READER_END_WITH_ERROR;
    if (s.done) return MHD_CONTENT_READER_END_OF_STREAM;
    // Nothing to send yet: rest the connection until the worker writes more.
    s.suspended = true;
    // The flag and the suspension happen under the stream's lock, so a worker adding a piece
    // meanwhile either is seen above or finds the flag and resumes.
    MHD_suspend_connection(s.connection);
    return 0;
  }

  static void free_stream(void* cls) {
    auto* held = static_cast<std::shared_ptr<Stream>*>(cls);
    {
      // The lock ends with this block, before the delete below: that may drop the last reference
      // and destroy the mutex itself.
      std::lock_guard lock((*held)->mutex);
      (*held)->gone = true;
      (*held)->room.notify_all();
    }
    delete held;
  }

  // Runs on a worker: writes the whole streamed answer, waiting for the client to take it.
  void write_stream(const std::shared_ptr<Stream>& stream,
                    const std::function<bool(const PieceWriter&)>& produce) {
    // Needs the stream's lock held. Clearing the flag makes sure each suspension is resumed once.
    auto wake = [&](Stream& s) {
      if (s.suspended) {
        s.suspended = false;
        MHD_resume_connection(s.connection);
      }
    };
    const bool ok = produce([&](std::string_view piece) {
      // A piece is admitted when less than kStreamBuffer is waiting and is then added whole. With
      // 255 KiB waiting, a 100 KiB piece still enters, making 355 KiB.
      std::unique_lock lock(stream->mutex);
      const bool room = stream->room.wait_for(lock, options.idle_timeout, [&] {
        return stream->gone || stream->buffer.size() - stream->offset < kStreamBuffer;
      });
      // Checked before anything else, since once the response is released the connection may no
      // longer be touched. Returning false tells the producer to stop.
      if (stream->gone) return false;
      if (!room) {
        stream->failed = true;  // the client stopped reading
        wake(*stream);
        return false;
      }
      // Appended before the wake, so the resumed connection finds bytes to send.
      stream->buffer.append(piece);
      wake(*stream);
      return true;
    });
    {
      std::lock_guard lock(stream->mutex);
      if (ok) stream->done = true;
      else stream->failed = true;
      wake(*stream);
    }
    // Taken after the stream's own lock is released, because stop() locks the set first and then a
    // stream; the opposite nesting could deadlock.
    std::lock_guard lock(streams_mutex);
    streams.erase(stream);
  }

  // The library calls this once with the headers, then for each part of the body, then with no
  // data left, and again after a resume. Returning MHD_NO closes the connection.
  static MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url,
                               const char* method, const char*, const char* upload_data,
                               size_t* upload_data_size, void** con_cls) {
    auto& self = *static_cast<Impl*>(cls);
    auto* x = static_cast<Exchange*>(*con_cls);
    if (!x) return MHD_NO;
    if (!x->headers_seen) {
      x->headers_seen = true;
      HttpRequest& req = x->request;
      req.method = method ? method : "";
      req.path = url ? url : "";
      MHD_get_connection_values(connection, MHD_HEADER_KIND, &collect, &req.headers);
      MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &collect, &req.query);
      const MHD_ConnectionInfo* addr =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
      req.peer = addr ? address_text(addr->client_addr) : std::string();
      req.client = client_address(req.peer, req.headers_named("X-Forwarded-For"),
                                  self.options.trusted_proxies);
      // Starts at zero, so a request has no body allowance unless the screen grants one.
      size_t cap = 0;
      std::optional<HttpResponse> refusal = self.screen(req, cap);
      x->body_cap = cap;
      if (!refusal && !req.header("Content-Length").empty()) {
        // A body announced larger than allowed is refused before a byte of it is read.
        const std::string length = req.header("Content-Length");
        // strtoull sets errno on overflow but never clears it, so an old error would otherwise
        // spoil the test.
        errno = 0;
        char* end = nullptr;
        unsigned long long n = std::strtoull(length.c_str(), &end, 10);
        // A length equal to the cap passes. One that overflows or has trailing characters is not
        // judged here; the count of bytes received below still limits the body.
        if (errno == 0 && end && *end == '\0' && n > cap) {
          refusal = HttpResponse{};
          refusal->status = 413;
        }
      }
      if (refusal) {
        // A bare 413 gets the service's usual error page; other refusals go out as the screen
        // wrote them.
        if (refusal->status == 413 && refusal->body.empty()) *refusal = self.error_answer(413, req);
        self.set_receiving(connection, false);
        return self.answer(connection, *x, *refusal);
      }
      return MHD_YES;
    }
    if (*upload_data_size != 0) {
      if (x->request.body.size() + *upload_data_size > x->body_cap) {
        // Too late to answer: the library answers only before or after a body. Closing is
        // the one refusal that costs nothing more.
        return MHD_NO;
      }
      // Setting the size to zero afterwards tells the library that the whole part was consumed.
      x->request.body.append(upload_data, *upload_data_size);
      *upload_data_size = 0;
      return MHD_YES;
    }
    if (x->answer) {
      // Queueing takes a reference of the library's own, so ours is dropped at once and the
      // pointer cleared to keep on_completed from dropping it again.
      const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(x->status), x->answer);
      MHD_destroy_response(x->answer);
      x->answer = nullptr;
      return queued;
    }
    if (x->dispatched) return MHD_YES;
    x->dispatched = true;
    // The request has arrived in full; the handler's own time must not count against the client's
    // deadline.
    self.set_receiving(connection, false);
    // Must come before the enqueue: a quick worker could otherwise resume the connection before it
    // was suspended.
    MHD_suspend_connection(connection);
    // The job may use x and connection because the request does not complete while suspended.
    // After the resume the polling thread may delete x, so the streaming that follows uses only
    // the stream and the job's own res.
    const bool queued = self.enqueue([&self, connection, x] {
      HttpResponse res;
      try {
        self.handler(x->request, res);
      } catch (const std::exception& e) {
        self.problem(std::string("request failed: ") + e.what());
        res = self.error_answer(500, x->request);
      }
      std::shared_ptr<Stream> stream;
      x->answer = self.build(res, connection, x->bytes, &stream);
      // Read after build, which changes the status to 404 when the file cannot be served.
      x->status = res.status;
      MHD_resume_connection(connection);
      if (stream) self.write_stream(stream, res.stream);
    });
    if (!queued) {
      // No worker took the request, so the polling thread prepares the answer itself and resumes
      // the connection; a later call to on_request then sends it.
      HttpResponse busy = self.error_answer(503, x->request);
      x->answer = self.build(busy, connection, x->bytes);
      x->status = busy.status;
      MHD_resume_connection(connection);
    }
    return MHD_YES;
  }

  // Answers directly on the polling thread, without suspending; used for refusals decided from the
  // headers.
  MHD_Result answer(MHD_Connection* connection, Exchange& x, HttpResponse& res) {
    MHD_Response* r = build(res, connection, x.bytes);
    if (!r) return MHD_NO;
    x.status = res.status;
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(res.status), r);
    MHD_destroy_response(r);
    return queued;
  }

  HttpResponse error_answer(int status, const HttpRequest& req) {
    if (options.error_answer) return options.error_answer(status, req);
    HttpResponse r;
    r.status = status;
    return r;
  }
};

HttpServer::HttpServer(HttpOptions options, RequestScreen screen, RequestHandler handler)
    : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->screen = std::move(screen);
  impl_->handler = std::move(handler);
}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::tls() const { return impl_->tls; }

Result<std::string> HttpServer::start() {
  Impl& i = *impl_;
  const HttpOptions& o = i.options;
  if (!o.tls_cert.empty() || !o.tls_key.empty()) {
    if (o.tls_cert.empty() || o.tls_key.empty()) return fail("--tls-cert 与 --tls-key 需要同时给出");
    auto cert = read_file(o.tls_cert);
    auto key = read_file(o.tls_key);
    if (!cert || !key) return fail("无法读取 TLS 证书或私钥");
    // Kept in Impl because the library is given pointers into these strings, which must outlive
    // the call that starts it.
    i.cert = std::move(*cert);
    i.key = std::move(*key);
    i.tls = true;
  }

  // Enough descriptors for every connection allowed, plus files and the database.
  raise_open_file_limit();

  const bool v6 = o.host.find(':') != std::string::npos;
  const std::string where = o.host + ":" + std::to_string(o.port);
  // A failure returns here before any thread has been started.
  TRY_ASSIGN(const ListeningSocket listening, listen_on(o.host, o.port));
  i.listen_fd = listening.socket;
  // The port as listen_on reports it goes into the address returned at the end, not the one asked
  // for.
  const int port = listening.port;

  // Workers and reaper start before the daemon, since requests can arrive the moment it runs.
  for (size_t n = 0; n < o.workers; ++n) i.workers.emplace_back([&i] { i.work(); });
  i.reaper = std::thread([&i] { i.reap(); });

  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | polling_flag() | MHD_ALLOW_SUSPEND_RESUME |
                   MHD_USE_ERROR_LOG;
  if (v6) flags |= MHD_USE_IPv6;
  if (i.tls) flags |= MHD_USE_TLS;
  std::vector<MHD_OptionItem> opts = {
      {MHD_OPTION_LISTEN_SOCKET, static_cast<intptr_t>(i.listen_fd), nullptr},
      {MHD_OPTION_THREAD_POOL_SIZE, static_cast<intptr_t>(o.polling_threads), nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(o.connections), nullptr},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(o.connection_memory), nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(o.idle_timeout.count()), nullptr},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Impl::on_connection), &i},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Impl::on_completed), &i},
      {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&Impl::on_request_line), &i},
      {MHD_OPTION_STRICT_FOR_CLIENT, 1, nullptr},
  };
  if (i.tls) {
    opts.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, i.cert.data()});
    opts.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, i.key.data()});
    opts.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(kTlsPriorities)});
  }
  opts.push_back({MHD_OPTION_END, 0, nullptr});
  // The port argument is 0 because the listening socket is already open and passed as an option.
  i.daemon = MHD_start_daemon(flags, 0, &Impl::on_accept, &i, &Impl::on_request, &i,
                              MHD_OPTION_ARRAY, opts.data(), MHD_OPTION_END);
  // The threads are already running, so stop() must join them and close the socket. Its flags stay
  // set, so this object cannot be started again.
  if (!i.daemon) {
    stop();
    return fail(i.tls ? "无法读取 TLS 证书或私钥" : "无法监听 " + where);
  }
  // An IPv6 host needs brackets, or its colons would run into the one before the port.
  const std::string host = v6 ? "[" + o.host + "]" : o.host;
  return std::string(i.tls ? "https://" : "http://") + host + ":" + std::to_string(port);
}

// Returns only when a stop() has finished, not when one merely begins.
void HttpServer::wait() {
  std::unique_lock lock(impl_->stop_mutex);
  impl_->stopped_cv.wait(lock, [&] { return impl_->stopped; });
}

void HttpServer::stop() {
  Impl& i = *impl_;
  {
    // A second caller waits for the first to finish: nobody returns while connections,
    // workers or the daemon still use what the server owns.
    std::unique_lock lock(i.stop_mutex);
    if (i.stop_started) {
      i.stopped_cv.wait(lock, [&] { return i.stopped; });
      return;
    }
    i.stop_started = true;
  }
  // Ends the accepting of new connections while open ones go on being served. The listening socket
  // is then ours to close, which happens near the end.
  if (i.daemon) MHD_quiesce_daemon(i.daemon);
  // Let queued and running requests finish: each resumes its connection.
  {
    std::unique_lock lock(i.jobs_mutex);
    // The wait and the setting of stopping share one lock, so no job slips in between; enqueue
    // refuses later ones.
    i.jobs_ready.wait(lock, [&] { return i.jobs.empty() && i.busy == 0; });
    i.stopping = true;
  }
  i.jobs_ready.notify_all();
  for (auto& t : i.workers) t.join();
  i.workers.clear();
  // Streams still waiting on a client: end them so that their connections are released.
  {
    std::lock_guard lock(i.streams_mutex);
    for (const auto& s : i.streams) {
      std::lock_guard slock(s->mutex);
      s->failed = true;
      if (s->suspended) {
        s->suspended = false;
        MHD_resume_connection(s->connection);
      }
    }
  }
  // Comes after the workers are joined, because the library requires suspended connections to be
  // resumed before it is stopped. Closing the remaining connections still calls on_completed and
  // on_connection, so their state must be intact.
  if (i.daemon) {
    MHD_stop_daemon(i.daemon);
    i.daemon = nullptr;
  }
  {
    // Setting the flag under the lock the reaper holds outside its wait means it sees the flag at
    // its next check.
    std::lock_guard lock(i.connections_mutex);
    i.stopping_reaper = true;
  }
  i.reaper_wake.notify_all();
  if (i.reaper.joinable()) i.reaper.join();
  if (i.listen_fd != MHD_INVALID_SOCKET) {
    close_socket(i.listen_fd);
    i.listen_fd = MHD_INVALID_SOCKET;
  }
  // Set last, so that wait() and other callers of stop() return only after threads, daemon and
  // socket are gone.
  std::lock_guard lock(i.stop_mutex);
  i.stopped = true;
  i.stopped_cv.notify_all();
}

}  // namespace tessary::server
