// The studio's HTTP transport on its own, with routes of the test's: every bound is applied
// before anything looks at a request (and answered with a JSON error while the client is still
// sending), bodies arrive whole however they are framed, slow, idle and oversized clients take
// no handler thread and cannot keep others out, and the server stays healthy after each.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "http_server.h"
#include "json_io.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string error_of(const HttpAnswer& r) {
  json::Value v;
  std::string error;
  if (r.header("Content-Type") != "application/json" || !json::parse(r.body, v, error) || !v.is_object() ||
      !v.contains("error") || !v["error"].is_string())
    return "(not a JSON error: " + r.header("Content-Type") + " " + r.body.substr(0, 80) + ")";
  return v["error"].get<std::string>();
}

// Whether the server has closed fd (reads to its end within timeout_s).
bool closed_by_server(int fd, double timeout_s) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(timeout_s);
  char buf[4096];
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
  return false;
}

struct Server {
  HttpServer http;
  std::mutex lock;
  std::condition_variable changed;
  bool hold = false;  // /hold waits while this is set
  int holding = 0;
  std::atomic<int> handled{0};

  ~Server() { http.stop(); }

  explicit Server(HttpLimits limits = small_limits()) {
    http.set_common_header("Cache-Control", "no-store");
    http.set_gate([](const HttpRequest& req, HttpResponse& res) {
      if (req.param("key") == "no") {
        http_json_error(res, 403, "refused by the gate");
        return false;
      }
      return true;
    });
    http.route("GET", "/echo", [this](const HttpRequest& req, HttpResponse& res) {
      ++handled;
      json::Value params = json::Value::array();
      for (const auto& [k, v] : req.params) params.push_back(json::Value::array({k, v}));
      res.set_content(json::Value{{"path", req.path}, {"params", params}, {"peer", req.peer}}.dump(), "application/json");
    });
    http.route("POST", "/echo", [this](const HttpRequest& req, HttpResponse& res) {
      ++handled;
      res.set_content(req.body, "application/octet-stream");
    });
    http.route("GET", "/big", [](const HttpRequest&, HttpResponse& res) {
      res.set_content(std::string(8 << 20, 'b'), "application/octet-stream");
    });
    http.route("GET", "/hold", [this](const HttpRequest&, HttpResponse& res) {
      std::unique_lock<std::mutex> g(lock);
      ++holding;
      changed.notify_all();
      changed.wait(g, [&] { return !hold; });
      --holding;
      res.set_content("released", "text/plain");
    });
    http.route("GET", "/fail", [](const HttpRequest&, HttpResponse&) { throw std::runtime_error("on purpose"); });
    std::string error;
    if (!http.start("127.0.0.1", 0, limits, error)) throw std::runtime_error(error);
  }

  static HttpLimits small_limits() {
    HttpLimits l;
    l.target_bytes = 1024;
    l.head_bytes = 4096;
    l.header_count = 16;
    l.body_bytes = 8192;
    return l;
  }

  int port() { return http.port(); }

  // The server answers an ordinary request on a fresh connection.
  void expect_healthy() {
    HttpClient c("127.0.0.1", port());
    c.set_timeout(10);
    const HttpAnswer r = c.get("/echo?x=1");
    EXPECT_EQ(r.status, 200) << r.error;
  }

  // Waits until the server has closed every connection.
  void wait_all_closed() {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (http.counters().open > 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(http.counters().open, 0u);
  }

  void set_hold(bool on) {
    std::lock_guard<std::mutex> g(lock);
    hold = on;
    changed.notify_all();
  }
  void wait_holding(int n) {
    std::unique_lock<std::mutex> g(lock);
    changed.wait_for(g, std::chrono::seconds(30), [&] { return holding >= n; });
  }
};

const std::string kHost = "Host: 127.0.0.1\r\n";

// Requests the transport refuses by itself, each on its own connection: the status, the JSON
// message, and the connection closed after the answer.
TEST(HttpServer, RefusesMalformedAndOversizedHeads) {
  Server s;
  std::string many;
  for (int i = 0; i < 17; ++i) many += "X-" + std::to_string(i) + ": 1\r\n";
  struct Case {
    std::string request;
    int status;
    std::string message;
  } cases[] = {
      {"GET /echo HTTP/1.1\r\n" + kHost + many + "\r\n", 431, "the request has more than 16 header lines"},
      {"GET /echo HTTP/1.1\r\n" + kHost + "X: " + std::string(5000, 'a') + "\r\n\r\n", 431,
       "the request's headers are larger than 4096 bytes"},
      {"GET /" + std::string(1100, 'a') + " HTTP/1.1\r\n" + kHost + "\r\n", 414,
       "the request line is longer than 1024 bytes"},
      {"GET /echo HTTP/2.0\r\n" + kHost + "\r\n", 505, "only HTTP/1.0 and HTTP/1.1 are spoken here"},
      {"GET /echo\r\n" + kHost + "\r\n", 400, "the request line is not METHOD /address HTTP/1.1"},
      {"GET  /echo HTTP/1.1\r\n" + kHost + "\r\n", 400, "the request line is not METHOD /address HTTP/1.1"},
      {"G@T /echo HTTP/1.1\r\n" + kHost + "\r\n", 400, "the request line is not METHOD /address HTTP/1.1"},
      {"GET http://127.0.0.1/echo HTTP/1.1\r\n" + kHost + "\r\n", 400, "the address of a request starts with /"},
      {"GET /echo?a=%zz HTTP/1.1\r\n" + kHost + "\r\n", 400, "the address has a broken % escape"},
      {"GET /echo?a=%4 HTTP/1.1\r\n" + kHost + "\r\n", 400, "the address has a broken % escape"},
      {"GET /ec%00ho HTTP/1.1\r\n" + kHost + "\r\n", 400, "the address has a broken % escape"},
      {"GET /echo HTTP/1.1\r\n" + kHost + "X: a\r\n  folded\r\n\r\n", 400,
       "a header line is folded onto the line before it"},
      {"GET /echo HTTP/1.1\r\n" + kHost + "No colon\r\n\r\n", 400, "a header line is not Name: value"},
      {"GET /echo HTTP/1.1\r\n" + kHost + "Bad name: 1\r\n\r\n", 400, "a header name holds a character a name cannot have"},
      {"GET /echo HTTP/1.1\r\n" + kHost + "X: a\x01z\r\n\r\n", 400, "a header value holds a control character"},
      {"GET /echo HTTP/1.1\r\n" + kHost + kHost + "\r\n", 400, "the request has more than one Host header"},
      {"POST /echo HTTP/1.1\r\n" + kHost + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc", 400,
       "the request has more than one Content-Length header"},
      {"POST /echo HTTP/1.1\r\n" + kHost + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400,
       "a request has a Content-Length or a Transfer-Encoding, not both"},
      {"POST /echo HTTP/1.1\r\n" + kHost + "Transfer-Encoding: gzip, chunked\r\n\r\n", 501,
       "the only transfer coding understood here is chunked"},
      {"POST /echo HTTP/1.1\r\n" + kHost + "Content-Length: 3x\r\n\r\n", 400, "the Content-Length is not a number"},
      {"POST /echo HTTP/1.1\r\n" + kHost + "Content-Length: -1\r\n\r\n", 400, "the Content-Length is not a number"},
      // Too large by its length: answered before any of the body is sent.
      {"POST /echo HTTP/1.1\r\n" + kHost + "Content-Length: 8193\r\n\r\n", 413, "the body is larger than 8192 bytes"},
      {"POST /echo HTTP/1.1\r\n" + kHost + "Expect: magic\r\nContent-Length: 1\r\n\r\n", 417,
       "the only expectation met here is 100-continue"},
      {"GET /nowhere HTTP/1.1\r\n" + kHost + "\r\n", 404, "there is nothing at this address"},
      {"DELETE /echo HTTP/1.1\r\n" + kHost + "\r\n", 405, "this address takes GET, POST"},
      {"GET /echo?key=no HTTP/1.1\r\n" + kHost + "Content-Length: 5000\r\n\r\n", 403, "refused by the gate"},
      {"GET /fail HTTP/1.1\r\n" + kHost + "Connection: close\r\n\r\n", 500, "the server failed: on purpose"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.request.substr(0, 60));
    const int fd = http_connect(s.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(http_send_all(fd, k.request));
    const HttpAnswer r = http_read_answer(fd, 10);
    ASSERT_TRUE(r) << r.error;
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(error_of(r), k.message);
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
    if (k.status == 405) {
      EXPECT_EQ(r.header("Allow"), "GET, POST");
    }
    EXPECT_TRUE(closed_by_server(fd, 5));
    close(fd);
  }
  s.expect_healthy();
}

// Heads and bodies over the bounds are answered while the client is still sending them: the
// server never reads them to their end.
TEST(HttpServer, RefusesOversizedRequestsBeforeTheirEnd) {
  Server s;
  std::string lines;
  for (int i = 0; i < 40; ++i) lines += "X: 1\r\n";
  std::string chunks;
  for (int i = 0; i < 5; ++i) chunks += "800\r\n" + std::string(0x800, 'c') + "\r\n";  // 10 KiB, no last chunk
  struct Case {
    std::string unfinished;  // sent, and then nothing more
    int status;
    std::string message;
  } cases[] = {
      {"GET /echo HTTP/1.1\r\n" + kHost + "X: " + std::string(64 * 1024, 'h'), 431,
       "the request's headers are larger than 4096 bytes"},
      {"GET /echo HTTP/1.1\r\n" + kHost + lines, 431, "the request has more than 16 header lines"},
      {"GET /" + std::string(2000, 'u'), 414, "the request line is longer than 1024 bytes"},
      {"POST /echo HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\n" + chunks, 413,
       "the body is larger than 8192 bytes"},
      // A chunk declared larger than what is left of the limit is refused before its data.
      {"POST /echo HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\nFFFFFFFF\r\n", 413,
       "the body is larger than 8192 bytes"},
      {"POST /echo HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\n10\r\n0123456789abcdefXX", 400,
       "the chunked body is malformed"},
      {"POST /echo HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 400,
       "the chunked body is malformed"},
      {"POST /echo HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\n1;" + std::string(400, 'e'), 400,
       "a chunk's size line is too long"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.unfinished.substr(0, 60));
    const int fd = http_connect(s.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(http_send_all(fd, k.unfinished));
    const HttpAnswer r = http_read_answer(fd, 10);
    ASSERT_TRUE(r) << r.error;
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(error_of(r), k.message);
    EXPECT_TRUE(closed_by_server(fd, 5));
    close(fd);
    s.expect_healthy();
  }
  EXPECT_EQ(s.handled.load(), static_cast<int>(std::size(cases)));  // only the health checks ran
}

// What a client sends, however framed, is what the handler gets.
TEST(HttpServer, BodiesArriveWholeHoweverFramed) {
  Server s;
  const std::string body = "line one\r\nline two\r\n" + std::string(3000, 'z');
  const std::string head = "POST /echo HTTP/1.1\r\n" + kHost;
  struct Case {
    std::string name;
    std::vector<std::string> pieces;  // sent one after another, with a pause
  } cases[] = {
      {"length", {head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body}},
      {"length in pieces",
       {head + "Content-Length: " + std::to_string(body.size()) + "\r\n", "\r\n" + body.substr(0, 10),
        body.substr(10, 2000), body.substr(2010)}},
      {"chunked, extensions and a trailer",
       {head + "Transfer-Encoding: Chunked\r\n\r\n14;name=value\r\n" + body.substr(0, 20) + "\r\n",
        "bb8\r\n" + body.substr(20),
        "\r\n0\r\nX-Trailer: 1\r\n\r\n"}},
      {"chunked byte by byte", {}},
      {"100-continue",
       {head + "Expect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n", body}},
  };
  // The chunked body again, one byte a send.
  const std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n" + "bcc\r\n" + body + "\r\n0\r\n\r\n";
  const size_t piece = chunked.size() / 40 + 1;
  for (size_t i = 0; i < chunked.size(); i += piece) cases[3].pieces.push_back(chunked.substr(i, piece));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const int fd = http_connect(s.port());
    ASSERT_GE(fd, 0);
    for (const std::string& p : k.pieces) {
      ASSERT_TRUE(http_send_all(fd, p));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const HttpAnswer r = http_read_answer(fd, 10);
    ASSERT_TRUE(r) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, body);
    close(fd);
  }
}

// One connection, several requests sent at once: answered in order, the connection kept; HEAD
// has the headers without the body; the query decoded; HTTP/1.0 closes unless asked not to.
TEST(HttpServer, KeepsConnectionsAndAnswersInOrder) {
  Server s;
  const int fd = http_connect(s.port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(http_send_all(fd, "GET /echo?a=1&b=x+y%20z&a=2&&flag HTTP/1.1\r\n" + kHost + "\r\n" +
                                    "POST /echo HTTP/1.1\r\n" + kHost + "Content-Length: 5\r\n\r\nhello" +
                                    "\r\nGET /ec%68o?third HTTP/1.1\r\n" + kHost + "\r\n"));
  std::string carry;  // the answers may come in one read
  HttpAnswer r = http_read_answer(fd, 10, &carry);
  ASSERT_EQ(r.status, 200) << r.error;
  json::Value v;
  std::string error;
  ASSERT_TRUE(json::parse(r.body, v, error)) << r.body;
  EXPECT_EQ(v["path"], "/echo");
  EXPECT_EQ(v["peer"], "127.0.0.1");
  EXPECT_EQ(v["params"].dump(), R"([["a","1"],["b","x y z"],["a","2"],["flag",""]])");
  r = http_read_answer(fd, 10, &carry);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "hello");
  r = http_read_answer(fd, 10, &carry);
  ASSERT_EQ(r.status, 200) << r.error;
  ASSERT_TRUE(json::parse(r.body, v, error)) << r.body;
  EXPECT_EQ(v["params"].dump(), R"([["third",""]])");
  EXPECT_EQ(r.header("Connection"), "");
  const size_t get_length = r.body.size();
  close(fd);

  // HEAD: the GET's headers and length, and nothing behind them.
  const int head = http_connect(s.port());
  ASSERT_TRUE(http_send_all(head, "HEAD /echo?third HTTP/1.1\r\n" + kHost + "Connection: close\r\n\r\n"));
  std::string raw;
  char buf[4096];
  for (;;) {
    pollfd p{head, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = recv(head, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  close(head);
  EXPECT_EQ(raw.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << raw;
  EXPECT_EQ(raw.find("\r\n\r\n") + 4, raw.size()) << raw;
  EXPECT_NE(raw.find("Content-Length: " + std::to_string(get_length) + "\r\n"), std::string::npos) << raw;

  // HTTP/1.0: closed after the answer unless the client asks to keep it.
  const int old = http_connect(s.port());
  ASSERT_TRUE(http_send_all(old, "GET /echo HTTP/1.0\r\n\r\n"));
  r = http_read_answer(old, 10);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_TRUE(closed_by_server(old, 5));
  close(old);
  const int kept = http_connect(s.port());
  ASSERT_TRUE(http_send_all(kept, "GET /echo HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
  r = http_read_answer(kept, 10);
  EXPECT_EQ(r.header("Connection"), "keep-alive");
  ASSERT_TRUE(http_send_all(kept, "GET /echo HTTP/1.1\r\n" + kHost + "Connection: close\r\n\r\n"));
  r = http_read_answer(kept, 10);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Connection"), "close");
  close(kept);
}

// Clients that send their heads a byte at a time, clients that send nothing, and a client that
// does not read its answer: none of them takes the one handler thread, and an ordinary request
// is answered at once all the while.
TEST(HttpServer, SlowAndIdleClientsDoNotStarveOthers) {
  HttpLimits limits = Server::small_limits();
  limits.handler_threads = 1;
  Server s(limits);
  std::vector<int> slow, idle;
  for (int i = 0; i < 32; ++i) slow.push_back(http_connect(s.port()));
  for (int i = 0; i < 16; ++i) idle.push_back(http_connect(s.port()));
  const int lazy = http_connect(s.port());  // asks for 8 MB and reads none of it
  ASSERT_TRUE(http_send_all(lazy, "GET /big HTTP/1.1\r\n" + kHost + "\r\n"));
  const std::string drip = "GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(200, 's');
  HttpDripper dripper(slow, drip, 20);
  double slowest = 0;
  for (int i = 0; i < 20; ++i) {
    HttpClient c("127.0.0.1", s.port());
    c.set_timeout(30);
    const auto t0 = Clock::now();
    const HttpAnswer r = c.get("/echo?i=" + std::to_string(i));
    slowest = std::max(slowest, seconds_since(t0));
    EXPECT_EQ(r.status, 200) << r.error;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Everyone was still connected while the ordinary requests came and went.
  EXPECT_GE(s.http.counters().open, 49u);
  dripper.stop();
  // A generous bound: what it shows is that nothing waited for the slow clients.
  EXPECT_LT(slowest, 1.0);
  for (int fd : slow) close(fd);
  for (int fd : idle) close(fd);
  close(lazy);
}

// The time bounds, made short: a head that drips too long is answered 408, an idle connection
// is closed, and so is a client that does not take its answer.
TEST(HttpServer, SlowRequestsAndIdleConnectionsTimeOut) {
  HttpLimits limits = Server::small_limits();
  limits.request_ms = 300;
  limits.idle_ms = 300;
  limits.write_ms = 300;
  Server s(limits);
  const int dripping = http_connect(s.port());
  const int idle = http_connect(s.port());
  const int kept = http_connect(s.port());  // idle after one answer
  const int lazy = http_connect(s.port());
  ASSERT_TRUE(http_send_all(kept, "GET /echo HTTP/1.1\r\n" + kHost + "\r\n"));
  EXPECT_EQ(http_read_answer(kept, 10).status, 200);
  ASSERT_TRUE(http_send_all(lazy, "GET /big HTTP/1.1\r\n" + kHost + "\r\n"));
  const std::string head = "GET /echo HTTP/1.1\r\n" + kHost + "X: ";
  const auto t0 = Clock::now();
  HttpAnswer r;
  for (size_t i = 0; i < 400 && seconds_since(t0) < 20; ++i) {
    if (!http_send_all(dripping, i < head.size() ? head.substr(i, 1) : "x")) break;
    pollfd p{dripping, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      r = http_read_answer(dripping, 10);
      break;
    }
  }
  EXPECT_EQ(r.status, 408);
  EXPECT_EQ(error_of(r), "the request did not arrive within 0.3 s");
  EXPECT_TRUE(closed_by_server(idle, 20));
  EXPECT_TRUE(closed_by_server(kept, 20));
  // The lazy client's connection is closed with its answer unread (reading it now ends early).
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  size_t got = 0;
  char buf[65536];
  for (;;) {
    pollfd p{lazy, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) break;
    const ssize_t n = recv(lazy, buf, sizeof buf, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  EXPECT_LT(got, size_t{8} << 20);
  EXPECT_GE(s.http.counters().timed_out, 4u);
  for (int fd : {dripping, idle, kept, lazy}) close(fd);
  s.expect_healthy();
}

// With every slot taken, a new client takes the slot of the one that has waited longest
// without a request (not a kept connection that was just used); only when every slot holds a
// request being handled is it turned away, with a 503 it can read.
TEST(HttpServer, FullSlotsMakeRoomForNewClients) {
  HttpLimits limits = Server::small_limits();
  limits.connections = 8;
  limits.connections_per_address = 6;
  limits.handler_threads = 8;
  Server s(limits);
  // Per address: five connections of 127.0.0.1 that never finish their heads, and one kept
  // after an answer.
  std::vector<int> stuck;
  for (int i = 0; i < 5; ++i) {
    stuck.push_back(http_connect(s.port()));
    http_send_all(stuck.back(), "GET /echo HTTP/1.1\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const int kept = http_connect(s.port());
  ASSERT_TRUE(http_send_all(kept, "GET /echo HTTP/1.1\r\n" + kHost + "\r\n"));
  EXPECT_EQ(http_read_answer(kept, 10).status, 200);
  s.expect_healthy();
  EXPECT_EQ(s.http.counters().evicted, 1u);
  EXPECT_TRUE(closed_by_server(stuck.front(), 5));  // the oldest went
  ASSERT_TRUE(http_send_all(kept, "GET /echo HTTP/1.1\r\n" + kHost + "\r\n"));
  EXPECT_EQ(http_read_answer(kept, 10).status, 200);
  close(kept);
  for (int fd : stuck) close(fd);
  s.wait_all_closed();
  // Every slot busy with a request in hand: the next client is told so.
  s.set_hold(true);
  std::vector<std::thread> holders;
  for (int i = 0; i < 6; ++i) {
    holders.emplace_back([&] {
      HttpClient c("127.0.0.1", s.port());
      c.set_timeout(60);
      EXPECT_EQ(c.get("/hold").body, "released");
    });
  }
  s.wait_holding(6);
  ASSERT_EQ(s.holding, 6);
  const int fd = http_connect(s.port());
  const HttpAnswer r = http_read_answer(fd, 10);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(error_of(r), "the server is busy with other requests; try again");
  close(fd);
  s.set_hold(false);
  for (std::thread& t : holders) t.join();
  s.expect_healthy();
  EXPECT_GE(s.http.counters().turned_away, 1u);
}

// Stopping finishes the request being handled (its client gets no answer but is not left
// hanging) and returns.
TEST(HttpServer, StopsWithARequestInHand) {
  auto s = std::make_unique<Server>();
  s->set_hold(true);
  const int fd = http_connect(s->port());
  ASSERT_TRUE(http_send_all(fd, "GET /hold HTTP/1.1\r\n" + kHost + "\r\n"));
  s->wait_holding(1);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s->set_hold(false);
  });
  s->http.stop();
  release.join();
  EXPECT_TRUE(closed_by_server(fd, 5));
  close(fd);
  s.reset();
}

}  // namespace
