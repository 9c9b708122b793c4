// The studio's HTTP/1.1 transport: requests, answers, routes.
//
// One thread waits on every socket (epoll) and reads each request under fixed bounds before
// anything else looks at it: the request line, the number and total size of the header lines,
// the body (after chunked decoding too), the time a request may take to arrive, the time a
// connection may sit idle, connections in all and per client address. A request that has
// arrived whole runs on one of a few handler threads; a client that is slow, idle or oversized
// costs a connection slot and a bounded buffer, never a handler thread. When the slots are full,
// a new client takes the slot of the connection that has waited longest without a request to
// run (idle, or still sending its head), so dripping or silent clients cannot keep others out.
//
// Every answer the transport gives itself (a refused head, a body too large, a request too
// slow) is JSON: {"error": "..."}.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct HttpRequest {
  std::string method;  // as sent; HEAD is answered as GET without the body
  std::string target;  // as sent
  std::string path;    // decoded, without the query
  std::vector<std::pair<std::string, std::string>> params;   // the query, decoded ('+' is a space)
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, values trimmed
  std::string body;
  std::string peer;  // the client's address

  // The first header of that name (lower case), or null.
  const std::string* find_header(std::string_view name) const;
  std::string header(std::string_view name) const;  // empty when absent
  // The first query parameter of that name; empty when absent.
  std::string param(std::string_view name) const;
  bool has_param(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  // Replaces a header of the same name (case-insensitive).
  void set_header(const std::string& name, const std::string& value);
  void set_content(std::string data, std::string type);
};

struct HttpLimits {
  size_t target_bytes = 8 * 1024;  // the request line
  size_t head_bytes = 32 * 1024;   // the request line and the header lines together
  size_t header_count = 64;
  size_t body_bytes = 256 * 1024;  // as it arrives for a Content-Length, decoded when chunked
  int request_ms = 10000;          // a request's head and body arrive within this of its start
  int idle_ms = 5000;              // a connection without a request is closed after this
  int write_ms = 10000;            // an answer is taken by the client within this
  size_t connections = 256;
  size_t connections_per_address = 128;
  int handler_threads = 8;
};

// What the transport has done so far, for tests and the soak.
struct HttpCounters {
  size_t open = 0;       // connections open now
  size_t accepted = 0;
  size_t evicted = 0;    // closed to make room for a newer client
  size_t turned_away = 0;  // answered 503 because every slot was busy with a request
  size_t timed_out = 0;  // closed or answered 408 for taking too long
  size_t refused = 0;    // heads and bodies the transport answered with an error itself
};

class HttpServer {
 public:
  using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;
  // Runs on the socket thread once a request's head has arrived within the bounds, before its
  // body is read and before its route is looked up: false refuses the request with `refusal`
  // as the answer. It must not block.
  using Gate = std::function<bool(const HttpRequest& head, HttpResponse& refusal)>;

  HttpServer();
  ~HttpServer();  // stops
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Before start.
  void route(const std::string& method, const std::string& path, Handler handler);
  void set_gate(Gate gate);
  // A header every answer carries, the transport's own refusals included.
  void set_common_header(const std::string& name, const std::string& value);
  // Called by stop once no further handler will start, before it waits for those running (to
  // cut a long one short).
  void set_on_stop(std::function<void()> on_stop);

  // Binds address:port (0: any free port) and serves on threads of its own; false with a reason.
  bool start(const std::string& address, int port, const HttpLimits& limits, std::string& error);
  int port() const;
  // Closes every connection; a request being handled is finished first, queued ones are not run.
  void stop();

  HttpCounters counters() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// {"error": message} with the status.
void http_json_error(HttpResponse& res, int status, const std::string& message);
