/*
 * Serves HTTP/1.x with one socket thread that owns the connections and waits in epoll, and a fixed
 * set of handler threads that run the routes. Received bytes collect in the connection's buffer,
 * and process takes them through head, gate, route and body until dispatch queues a job. A handler
 * thread runs it, queues the response and wakes the socket thread, which writes the answer and
 * goes on to the next request. The two queues share one mutex and the counters have their own.
 * Routes, gate and common headers must be set before start, because the running threads read them
 * without a lock.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "json_io.h"

namespace {

using Clock = std::chrono::steady_clock;

// One readable event takes at most this much. Epoll is used level-triggered, so bytes left in the
// socket are reported again in the next round and one fast sender cannot hold the loop.
constexpr size_t kReadChunk = 16 * 1024;
// After an answer that closes the connection, what the client still sends is read and dropped
// for a while, so the answer reaches it instead of a reset.
constexpr size_t kDrainBytes = 1024 * 1024;
constexpr int kDrainMs = 1000;
constexpr size_t kChunkLineBytes = 256;  // a chunk's size line, extensions included
// Epoll events carry an id and not a pointer. These two belong to the listening socket and the
// wake eventfd; connection ids start at 2, so they cannot collide.
constexpr uint64_t kListenId = 0;
constexpr uint64_t kWakeId = 1;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// RFC 9110 token characters (methods and header names).
bool is_tchar(unsigned char c) {
  return std::isalnum(c) != 0 || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes (and '+' for a space in a query); false for a broken escape.
bool percent_decode(std::string_view s, bool plus_is_space, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // An escape needs two more characters. In "%41" i is 0 and the size 3, so it passes and
      // gives 4 * 16 + 1 = 65, the letter A; "%4" is refused. On a refusal out holds what was
      // decoded so far.
      if (i + 2 >= s.size()) return false;
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (plus_is_space && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return true;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return status < 300 ? "OK" : status < 500 ? "Client Error" : "Server Error";
  }
}

// A header value as it may go on the wire: no line breaks or other control characters.
std::string wire_value(const std::string& v) {
  // A line break inside a value would end the header there and turn the rest of the value into a
  // header of its own. Such characters become spaces, so the length stays the same.
  std::string out = v;
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\t') || u == 0x7f) c = ' ';
  }
  return out;
}

// "10 s", "0.3 s".
std::string seconds_text(int ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g s", ms / 1000.0);
  return buf;
}

// A refusal found while reading a request.
struct Refusal {
  int status = 0;
  std::string message;
};

enum class Phase {
  idle,      // waiting for a request's first byte
  head,      // reading the request line and headers
  body,      // reading the body
  handler,   // a handler thread has the request
  writing,   // sending the answer
  draining,  // answer sent, write side shut, dropping what still comes before closing
};

// The decoder's place within a chunked body. For "5\r\nhello\r\n0\r\n\r\n" it goes size_line,
// data, data_end, size_line, and the size 0 leads to trailer, where the blank line ends the body.
enum class ChunkStep { size_line, data, data_end, trailer };

// One client's connection, touched by the socket thread alone; a handler thread gets the request
// moved out into a Job. The buffers, peer and socket last as long as the connection, while
// start_request resets what belongs to a single request.
struct Conn {
  int fd = -1;
  uint64_t id = 0;
  std::string peer;
  Phase phase = Phase::idle;
  bool dead = false;  // the socket failed while a handler had the request; closed when it answers
  std::string in;     // read and not yet taken
  size_t scanned = 0;  // bytes of `in` already searched for the head's end
  size_t head_lines = 0;  // line ends among them
  bool http10 = false;
  HttpRequest request;
  bool head_only = false;
  bool keep_alive = true;
  bool chunked = false;
  size_t remaining = 0;  // body bytes still to come (Content-Length), or of the current chunk
  ChunkStep chunk = ChunkStep::size_line;
  size_t trailer_bytes = 0;
  // Points into the route list, which must therefore not grow while the server runs.
  const HttpServer::Handler* handler = nullptr;
  std::string out;
  size_t out_pos = 0;
  bool close_after = false;
  size_t drained = 0;
  Clock::time_point since;     // when the current phase began: who waited longest
  Clock::time_point deadline;  // when the current phase runs out (not while a handler runs)
  // Kept so that watch can skip the system call when nothing changes. With 0, epoll still reports
  // errors and hang-ups, which is how a socket that fails during a handler is noticed.
  uint32_t events = 0;         // what epoll watches now
};

// What a handler thread needs to run one request. The id comes back in Done and is how the socket
// thread finds the connection again.
struct Job {
  uint64_t id = 0;
  HttpRequest request;
  const HttpServer::Handler* handler = nullptr;
};

struct Done {
  uint64_t id = 0;
  HttpResponse response;
};

struct Route {
  std::string method, path;
  HttpServer::Handler handler;
};

// The query's name=value pairs ('+' is a space), in order; false for a broken escape.
bool parse_query(std::string_view query, HttpRequest& req, Refusal& r) {
  const size_t hash = query.find('#');
  if (hash != std::string_view::npos) query = query.substr(0, hash);
  // Pairs are split before they are decoded, so an escaped & or = stays part of its name or value.
  // "a=1&&b&c=x+y" gives a with "1", b with an empty value and c with "x y"; the empty pair
  // between the two & is skipped.
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    std::string k, v;
    if (!percent_decode(pair.substr(0, eq), true, k) ||
        (eq != std::string_view::npos && !percent_decode(pair.substr(eq + 1), true, v))) {
      r = {400, "the address has a broken % escape"};
      return false;
    }
    req.params.emplace_back(std::move(k), std::move(v));
  }
  return true;
}

// METHOD SP target SP HTTP/1.x: the method, target, path and query into req; http10 for a
// request of HTTP/1.0.
bool parse_request_line(std::string_view line, HttpRequest& req, bool& http10, Refusal& r) {
  const auto npos = std::string_view::npos;
  const size_t sp1 = line.find(' ');
  const size_t sp2 = sp1 == npos ? sp1 : line.find(' ', sp1 + 1);
  // True unless the line has exactly two spaces and something before the first. "GET /a b
  // HTTP/1.1" has three and is refused, since it is unclear where its address ends.
  const bool methodless = sp1 == npos || sp2 == npos || line.find(' ', sp2 + 1) != npos || sp1 == 0;
  const std::string_view method = methodless ? std::string_view() : line.substr(0, sp1);
  const auto token_char = [](char ch) { return is_tchar(static_cast<unsigned char>(ch)); };
  if (methodless || !std::all_of(method.begin(), method.end(), token_char)) {
    r = {400, "the request line is not METHOD /address HTTP/1.1"};
    return false;
  }
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    // "HTTP/2.0" is a version not spoken here and gets 505; a last word that does not start with
    // HTTP/ gets 400.
    r = {version.rfind("HTTP/", 0) == 0 ? 505 : 400, "only HTTP/1.0 and HTTP/1.1 are spoken here"};
    return false;
  }
  if (target.empty() || target.front() != '/') {
    r = {400, "the address of a request starts with /"};
    return false;
  }
  for (char ch : target) {
    const unsigned char u = static_cast<unsigned char>(ch);
    if (u <= 0x20 || u == 0x7f) {
      r = {400, "the address holds a control character"};
      return false;
    }
  }
  req.method = std::string(method);
  req.target = std::string(target);
  // The query is cut off before decoding, so an escaped ? stays part of the path. In the path a +
  // stays a plus sign, while parse_query turns it into a space. A zero byte that comes out of an
  // escape is refused along with broken escapes.
  const size_t q = target.find('?');
  if (!percent_decode(target.substr(0, q), false, req.path) || req.path.find('\0') != std::string::npos) {
    r = {400, "the address has a broken % escape"};
    return false;
  }
  http10 = version == "HTTP/1.0";
  return q == npos || parse_query(target.substr(q + 1), req, r);
}

// One header line, Name: value, into req.
bool parse_header_line(std::string_view h, HttpRequest& req, Refusal& r) {
  // The line must not be empty, as front() needs a character; parse_header_lines stops at the
  // blank line before calling this.
  if (h.front() == ' ' || h.front() == '\t') {
    r = {400, "a header line is folded onto the line before it"};
    return false;
  }
  const size_t colon = h.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    r = {400, "a header line is not Name: value"};
    return false;
  }
  const std::string_view name = h.substr(0, colon);
  // A space is not a token character, so "Host : x", with a space before the colon, is refused
  // here and not trimmed.
  for (char ch : name) {
    if (!is_tchar(static_cast<unsigned char>(ch))) {
      r = {400, "a header name holds a character a name cannot have"};
      return false;
    }
  }
  const std::string_view value = trimmed(h.substr(colon + 1));
  for (char ch : value) {
    const unsigned char u = static_cast<unsigned char>(ch);
    if ((u < 0x20 && u != '\t') || u == 0x7f) {
      r = {400, "a header value holds a control character"};
      return false;
    }
  }
  // Names are stored in lower case and find_header compares exactly, so it has to be asked for
  // lower-case names. Headers other than the four below may repeat and are kept as separate
  // entries, of which find_header returns the first.
  std::string key = lowered(name);
  // These say what the request is; two of them would let two readers see two requests.
  if ((key == "host" || key == "content-length" || key == "transfer-encoding" || key == "origin") &&
      req.find_header(key)) {
    r = {400, "the request has more than one " + std::string(name) + " header"};
    return false;
  }
  req.headers.emplace_back(std::move(key), std::string(value));
  return true;
}

// The header lines of head from `at` up to the blank line.
bool parse_header_lines(std::string_view head, size_t at, HttpRequest& req, Refusal& r) {
  while (at < head.size()) {
    // The search succeeds on each pass because head ends with the blank line's \r\n. A request
    // without headers has the blank line right after the request line, and the loop ends on its
    // first pass.
    const size_t e = head.find("\r\n", at);
    const std::string_view h = head.substr(at, e - at);
    at = e + 2;
    if (h.empty()) break;  // the blank line
    if (!parse_header_line(h, req, r)) return false;
  }
  return true;
}

// Whether the connection stays open after the answer: HTTP/1.1 unless it says close, HTTP/1.0
// when it says keep-alive.
bool keeps_alive(const HttpRequest& req, bool http10) {
  // Tokens are compared one by one, so a list such as "keep-alive, upgrade" works. For HTTP/1.1 a
  // close is final, as nothing sets keep to true again.
  bool keep = !http10;
  if (const std::string* conn = req.find_header("connection")) {
    std::string_view list = *conn;
    while (!list.empty()) {
      const size_t comma = list.find(',');
      const std::string_view token = trimmed(list.substr(0, comma));
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      if (same_name(token, "close")) keep = false;
      if (same_name(token, "keep-alive") && http10) keep = true;
    }
  }
  return keep;
}

std::string address_text(const sockaddr_storage& a) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, buf, sizeof buf);
  } else if (a.ss_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
    // An IPv4 client that comes in through an IPv6 socket is written in its IPv4 form, so it has
    // the same text whichever kind of socket accepted it. The port is left out: connections from
    // one host share one entry in per_address.
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      inet_ntop(AF_INET, &v6.s6_addr[12], buf, sizeof buf);
    } else {
      inet_ntop(AF_INET6, &v6, buf, sizeof buf);
    }
  }
  return buf;
}

}  // namespace

// ---- Requests and answers -------------------------------------------------------------------

const std::string* HttpRequest::find_header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k == name) return &v;
  }
  return nullptr;
}

std::string HttpRequest::header(std::string_view name) const {
  const std::string* v = find_header(name);
  return v ? *v : std::string();
}

// The first of several equal names wins. An empty result can mean an absent parameter or an empty
// value; has_param tells the two apart.
std::string HttpRequest::param(std::string_view name) const {
  for (const auto& [k, v] : params) {
    if (k == name) return v;
  }
  return std::string();
}

bool HttpRequest::has_param(std::string_view name) const {
  for (const auto& p : params) {
    if (p.first == name) return true;
  }
  return false;
}

void HttpResponse::set_header(const std::string& name, const std::string& value) {
  for (auto& h : headers) {
    if (same_name(h.first, name)) {
      h.second = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

void HttpResponse::set_content(std::string data, std::string type) {
  body = std::move(data);
  content_type = std::move(type);
}

void http_json_error(HttpResponse& res, int status, const std::string& message) {
  res.status = status;
  // The message may hold bytes that are not UTF-8, such as an exception's text. The replace
  // handler substitutes them, where the default one would throw out of dump.
  res.set_content(json::Value{{"error", message}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                  "application/json");
}

// ---- The server -----------------------------------------------------------------------------

struct HttpServer::Impl {
  // Set before start, read-only after.
  std::vector<Route> routes;
  // Runs on the socket thread between reading the head and finding the route, so a gate that
  // blocks holds up all connections.
  Gate gate;
  // Runs on the thread that calls stop, before the socket thread is told to close.
  std::function<void()> on_stop;
  std::vector<std::pair<std::string, std::string>> common_headers;
  HttpLimits limits;

  int listen_fd = -1;
  int epoll_fd = -1;
  int wake_fd = -1;
  int port = 0;
  std::thread loop_thread;
  std::vector<std::thread> workers;

  // The socket thread's own.
  std::unordered_map<uint64_t, std::unique_ptr<Conn>> conns;
  // Open connections by client address, for the limit per address. close_conn erases an entry that
  // reaches zero, so the map does not grow with the number of addresses ever seen.
  std::map<std::string, size_t> per_address;
  // Ids count up and are not handed out again, unlike descriptors, which the system reuses at
  // once. A late event for a closed connection therefore finds nothing instead of a newer client.
  uint64_t next_id = 2;
  bool listening = false;
  Clock::time_point listen_resume;  // accept paused (out of descriptors) until then
  bool closing = false;

  // Between the socket thread and the handler threads.
  std::mutex lock;
  std::condition_variable work;
  std::deque<Job> jobs;
  std::vector<Done> done;
  bool stopping = false;      // no further handler runs
  bool workers_exit = false;  // handler threads return once the queue is empty
  std::atomic<bool> stop_requested{false};

  mutable std::mutex counters_lock;
  HttpCounters counters;

  // Takes counters_lock itself, so it must not be called while that mutex is held.
  void count(size_t HttpCounters::*field) {
    std::lock_guard<std::mutex> g(counters_lock);
    ++(counters.*field);
  }

  void wake() {
    // An eventfd adds up what is written, and one read clears it. Several wakes can merge into one
    // event, which is why take_done empties the whole list. A write that fails because the count
    // is full loses nothing, as the descriptor is readable already.
    const uint64_t one = 1;
    ssize_t ignored = write(wake_fd, &one, sizeof one);
    (void)ignored;
  }

  // ---- socket thread ----

  void watch(Conn& c, uint32_t events) {
    // A dead connection has already been taken out of epoll, so there is nothing to modify.
    if (c.dead || c.events == events) return;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = c.id;
    epoll_ctl(epoll_fd, EPOLL_CTL_MOD, c.fd, &ev);
    c.events = events;
  }

  // Destroys the Conn, so each reference to it is dangling afterwards. Functions that may end up
  // here, such as answer, refuse, write_some and process, leave their callers with a c they must
  // not touch again without looking the id up.
  void close_conn(uint64_t id) {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    Conn& c = *it->second;
    if (!c.dead) epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c.fd, nullptr);
    close(c.fd);
    auto pa = per_address.find(c.peer);
    if (pa != per_address.end() && --pa->second == 0) per_address.erase(pa);
    conns.erase(it);
    std::lock_guard<std::mutex> g(counters_lock);
    counters.open = conns.size();
  }

  // Starts a new deadline. Where the running one should go on, as from head to body, the phase is
  // assigned directly instead.
  void set_phase(Conn& c, Phase p, int ms) {
    c.phase = p;
    c.since = Clock::now();
    c.deadline = c.since + std::chrono::milliseconds(ms);
  }

  // The input buffer is left alone because it may already hold the start of the next request.
  // http10 and keep_alive stay too, and parse_head sets them again.
  void start_request(Conn& c) {
    c.request = HttpRequest{};
    c.request.peer = c.peer;
    c.head_only = false;
    c.chunked = false;
    c.remaining = 0;
    c.chunk = ChunkStep::size_line;
    c.trailer_bytes = 0;
    c.handler = nullptr;
    c.scanned = 0;
    c.head_lines = 0;
  }

  std::string serialise(const HttpResponse& res, bool head_only, bool close_after, bool http10) const {
    std::string s = "HTTP/1.1 " + std::to_string(res.status) + " " + reason_phrase(res.status) + "\r\n";
    s += "Content-Type: " + wire_value(res.content_type) + "\r\n";
    // The length is that of the full body even for a HEAD request, where the body itself is left
    // out below; HEAD answers describe what a GET would send.
    s += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
    // A header the response sets itself replaces the common one of the same name, so the two do
    // not both go out.
    for (const auto& [k, v] : common_headers) {
      bool overridden = false;
      for (const auto& h : res.headers) overridden = overridden || same_name(h.first, k);
      if (!overridden) s += k + ": " + wire_value(v) + "\r\n";
    }
    for (const auto& [k, v] : res.headers) s += k + ": " + wire_value(v) + "\r\n";
    if (close_after) {
      s += "Connection: close\r\n";
    } else if (http10) {
      s += "Connection: keep-alive\r\n";
    }
    s += "\r\n";
    if (!head_only) s += res.body;
    return s;
  }

  // Reading stops while an answer is being sent, and the write is tried at once; EPOLLOUT is asked
  // for when the socket's buffer is full. A small answer thus needs no extra round of the loop.
  // The connection may be closed on return.
  void answer(Conn& c, const HttpResponse& res, bool close_after) {
    c.close_after = close_after || !c.keep_alive;
    c.out = serialise(res, c.head_only, c.close_after, c.http10);
    c.out_pos = 0;
    set_phase(c, Phase::writing, limits.write_ms);
    watch(c, 0);
    write_some(c);
  }

  // The connection is closed after a refusal because the rest of the request may be unread or
  // unreadable, and the start of a next one could not be told from it.
  void refuse(Conn& c, int status, const std::string& message) {
    count(&HttpCounters::refused);
    HttpResponse res;
    http_json_error(res, status, message);
    answer(c, res, true);
  }

  void write_some(Conn& c) {
    const uint64_t id = c.id;
    while (c.out_pos < c.out.size()) {
      // MSG_NOSIGNAL makes a write to a closed connection return an error, which closes it below,
      // instead of raising SIGPIPE, which by default ends the process.
      const ssize_t n = send(c.fd, c.out.data() + c.out_pos, c.out.size() - c.out_pos, MSG_NOSIGNAL);
      if (n > 0) {
        c.out_pos += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        watch(c, EPOLLOUT);
        return;
      }
      close_conn(id);
      return;
    }
    std::string().swap(c.out);  // a frame's bytes are not kept for an idle connection
    c.out_pos = 0;
    if (c.close_after) {
      // The answer is out; what the client still sends is dropped until it closes its side.
      shutdown(c.fd, SHUT_WR);
      c.drained = 0;
      set_phase(c, Phase::draining, kDrainMs);
      watch(c, EPOLLIN);
      return;
    }
    start_request(c);
    set_phase(c, Phase::idle, limits.idle_ms);
    watch(c, EPOLLIN);
    // Must come last, as it may close c. It can lead back here through refuse and answer, but the
    // nesting stays shallow: a complete request is handed to a handler thread, and each answer
    // given directly closes the connection, which ends in the draining branch above.
    process(c);  // a request the client sent behind the last one
  }

  // The head in c.in[0, end) (its blank line included); fills c.request.
  bool parse_head(Conn& c, size_t end, Refusal& r) {
    const std::string_view head(c.in.data(), end);
    const size_t line_end = head.find("\r\n");
    bool http10 = false;
    if (!parse_request_line(head.substr(0, line_end), c.request, http10, r) ||
        !parse_header_lines(head, line_end + 2, c.request, r))
      return false;
    // Covers a head that came whole; head_arrived refuses one that is still growing as soon as it
    // has too many lines.
    if (c.request.headers.size() > limits.header_count) {
      r = {431, "the request has more than " + std::to_string(limits.header_count) + " header lines"};
      return false;
    }
    c.http10 = http10;
    c.keep_alive = keeps_alive(c.request, http10);
    return body_framing(c, r);
  }

  // How the body comes: Content-Length bytes, chunked, or none.
  bool body_framing(Conn& c, Refusal& r) const {
    const std::string* length = c.request.find_header("content-length");
    const std::string* coding = c.request.find_header("transfer-encoding");
    // With both present, two programs reading the same bytes could disagree on where the body ends
    // and the next request begins.
    if (length && coding) {
      r = {400, "a request has a Content-Length or a Transfer-Encoding, not both"};
      return false;
    }
    if (coding) {
      if (!same_name(*coding, "chunked")) {
        r = {501, "the only transfer coding understood here is chunked"};
        return false;
      }
      c.chunked = true;
    } else if (length) {
      // Digits alone are taken, so a sign or an inner space is refused. Fifteen digits stay far
      // below the limit of an unsigned 64-bit number, so stoull below cannot throw.
      if (length->empty() || length->size() > 15 ||
          !std::all_of(length->begin(), length->end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
        r = {400, "the Content-Length is not a number"};
        return false;
      }
      c.remaining = static_cast<size_t>(std::stoull(*length));
      if (c.remaining > limits.body_bytes) {
        r = {413, "the body is larger than " + std::to_string(limits.body_bytes) + " bytes"};
        return false;
      }
    }
    return true;
  }

  const Route* find_route(const HttpRequest& req, std::string& allow) const {
    // A HEAD request runs the GET route and serialise drops the body. The loop goes on after a
    // hit, so of two routes with the same method and path the later one wins. With GET and POST on
    // a path, a PUT finds no hit and leaves allow as "GET, POST".
    const std::string method = req.method == "HEAD" ? "GET" : req.method;
    const Route* hit = nullptr;
    for (const Route& r : routes) {
      if (r.path != req.path) continue;
      if (r.method == method) hit = &r;
      if (allow.find(r.method) == std::string::npos) allow += (allow.empty() ? "" : ", ") + r.method;
    }
    return hit;
  }

  // Decodes what has come of a chunked body; false with a refusal. complete: the body is whole.
  bool read_chunks(Conn& c, bool& complete, Refusal& r) {
    // What is decoded leaves the buffer once at the end, so many small chunks cost their
    // length, not their number times the buffer.
    size_t at = 0;
    const bool ok = decode_chunks(c, at, complete, r);
    c.in.erase(0, at);
    return ok;
  }

  // What one step of the chunked decoder leaves: go on, wait for more bytes, the body is whole,
  // or refused.
  enum class ChunkResult { next, more, whole, refused };

  // The state is in c.chunk and c.remaining, so decoding can stop anywhere and resume with the
  // next read. After "5\r\nhel" the body has "hel", two bytes remain and the answer is more;
  // "lo\r\n" then carries on from there. Each next has either consumed input or moved to another
  // step, so the loop ends.
  bool decode_chunks(Conn& c, size_t& at, bool& complete, Refusal& r) {
    complete = false;
    for (;;) {
      ChunkResult step = ChunkResult::next;
      switch (c.chunk) {
        case ChunkStep::size_line: step = chunk_size_line(c, at, r); break;
        case ChunkStep::data: step = chunk_data(c, at); break;
        case ChunkStep::data_end: step = chunk_data_end(c, at, r); break;
        case ChunkStep::trailer: step = chunk_trailer(c, at, r); break;
      }
      if (step == ChunkResult::next) continue;
      complete = step == ChunkResult::whole;
      return step != ChunkResult::refused;
    }
  }

  ChunkResult chunk_size_line(Conn& c, size_t& at, Refusal& r) const {
    const size_t e = c.in.find("\r\n", at);
    // Measured whether or not the line's end has come, so a size line that does not end is refused
    // instead of being buffered.
    if ((e == std::string::npos ? c.in.size() : e) - at > kChunkLineBytes) {
      r = {400, "a chunk's size line is too long"};
      return ChunkResult::refused;
    }
    if (e == std::string::npos) return ChunkResult::more;
    std::string_view line = std::string_view(c.in).substr(at, e - at);
    line = trimmed(line.substr(0, line.find(';')));  // extensions are read and dropped
    const auto malformed = [&r] {
      r = {400, "the chunked body is malformed"};
      return ChunkResult::refused;
    };
    // Fifteen hex digits are at most 60 bits, so the sum below cannot overflow a 64-bit size_t.
    // "1A" gives 1 * 16 + 10 = 26.
    if (line.empty() || line.size() > 15) return malformed();
    size_t size = 0;
    for (char ch : line) {
      const int v = hex_value(ch);
      if (v < 0) return malformed();
      size = size * 16 + static_cast<size_t>(v);
    }
    at = e + 2;
    // Checked before the chunk is read. The body never exceeds the limit because of this test, so
    // the subtraction cannot wrap. With a limit of 100 and 90 bytes decoded, a chunk of size "b",
    // which is 11, exceeds the 10 left and is refused.
    if (size > limits.body_bytes - c.request.body.size()) {
      r = {413, "the body is larger than " + std::to_string(limits.body_bytes) + " bytes"};
      return ChunkResult::refused;
    }
    if (size == 0) {
      c.chunk = ChunkStep::trailer;
    } else {
      c.remaining = size;
      c.chunk = ChunkStep::data;
    }
    return ChunkResult::next;
  }

  static ChunkResult chunk_data(Conn& c, size_t& at) {
    const size_t take = std::min(c.remaining, c.in.size() - at);
    c.request.body.append(c.in, at, take);
    at += take;
    c.remaining -= take;
    if (c.remaining > 0) return ChunkResult::more;
    c.chunk = ChunkStep::data_end;
    return ChunkResult::next;
  }

  static ChunkResult chunk_data_end(Conn& c, size_t& at, Refusal& r) {
    // The \r and \n may come in separate reads, so nothing is judged until both are there.
    if (c.in.size() - at < 2) return ChunkResult::more;
    if (c.in.compare(at, 2, "\r\n") != 0) {
      r = {400, "the chunked body is malformed"};
      return ChunkResult::refused;
    }
    at += 2;
    c.chunk = ChunkStep::size_line;
    return ChunkResult::next;
  }

  // Trailer fields are read and dropped, within the head's bounds.
  ChunkResult chunk_trailer(Conn& c, size_t& at, Refusal& r) const {
    const size_t e = c.in.find("\r\n", at);
    const size_t bytes = c.trailer_bytes + (e == std::string::npos ? c.in.size() - at : e - at + 2);
    if (bytes > limits.head_bytes) {
      r = {431, "the chunked body's trailer is too large"};
      return ChunkResult::refused;
    }
    if (e == std::string::npos) return ChunkResult::more;
    // Stored once the line is complete. Adding the part of an unfinished line would count those
    // bytes again on the next read.
    c.trailer_bytes = bytes;
    const bool blank = e == at;
    at = e + 2;
    return blank ? ChunkResult::whole : ChunkResult::next;
  }

  void dispatch(Conn& c) {
    // The deadline is left as it was, because it is ignored while a handler runs. The new phase is
    // in place before the job is queued, and the result is picked up by this same thread, so the
    // answer cannot overtake it.
    c.phase = Phase::handler;
    c.since = Clock::now();
    watch(c, 0);
    Job job;
    job.id = c.id;
    job.request = std::move(c.request);
    job.handler = c.handler;
    c.request = HttpRequest{};
    {
      std::lock_guard<std::mutex> g(lock);
      jobs.push_back(std::move(job));
    }
    work.notify_one();
  }

  // Takes what has arrived of the connection's current request.
  void process(Conn& c) {
    // The steps fall through, so a read that brings head and body together is handled in one call.
    // A step that returns false is waiting for bytes, has dispatched the request or has answered
    // it, in which case c may be gone.
    if (c.phase == Phase::idle && !begin_request(c)) return;
    if (c.phase == Phase::head) {
      size_t head_size = 0;
      if (!head_arrived(c, head_size) || !take_head(c, head_size)) return;
    }
    if (c.phase == Phase::body) take_body(c);
    // handler, writing, draining: nothing is read for them
  }

  // Blank lines before a request are skipped; false when nothing of one has come yet.
  bool begin_request(Conn& c) {
    size_t skip = 0;
    while (skip + 1 < c.in.size() && c.in[skip] == '\r' && c.in[skip + 1] == '\n') skip += 2;
    c.in.erase(0, skip);
    // A lone \r may be the first half of another blank line, so it does not start a request yet;
    // the connection stays idle under its idle deadline.
    if (c.in.empty() || (c.in.size() == 1 && c.in[0] == '\r')) return false;
    start_request(c);
    // The time limit starts with the first byte and is not renewed by later ones. It covers head
    // and body together, so a slow sender cannot extend it.
    set_phase(c, Phase::head, limits.request_ms);
    return true;
  }

  // Whether the whole head has come, and its size (its blank line included); false too when
  // it is refused for its size, answered then (and c perhaps closed).
  bool head_arrived(Conn& c, size_t& head_size) {
    // Only what came since the last look is searched, so a head that drips in byte by byte
    // costs its length, not its length squared.
    const size_t from = c.scanned > 3 ? c.scanned - 3 : 0;
    // Starting three bytes back finds an end that is split between reads. If "\r\n\r" ended at
    // scanned = 40, the search starts at 37 and matches once the "\n" arrives at 40.
    const size_t end = c.in.find("\r\n\r\n", from);
    const bool had_line = c.head_lines > 0;
    c.head_lines += static_cast<size_t>(
        std::count(c.in.begin() + static_cast<std::ptrdiff_t>(c.scanned), c.in.end(), '\n'));
    c.scanned = c.in.size();
    if (!had_line) {
      // The position of the \n counts the \r before it, hence the + 1 below. With a limit of 100,
      // a line of 100 bytes has its \n at 101 and passes; one of 101 bytes has it at 102 and is
      // refused. Without a line end yet, the bytes so far are measured instead.
      const size_t line_end = c.head_lines > 0 ? c.in.find('\n') : c.in.size();
      if (line_end > limits.target_bytes + 1) {
        refuse(c, 414, "the request line is longer than " + std::to_string(limits.target_bytes) + " bytes");
        return false;
      }
    }
    // The head is still incomplete, so the limits are applied to what has come. The line limit has
    // one extra for the request line: 50 headers allow 51 line ends.
    if (end == std::string::npos) {
      if (c.in.size() > limits.head_bytes) {
        refuse(c, 431, "the request's headers are larger than " + std::to_string(limits.head_bytes) + " bytes");
      } else if (c.head_lines > limits.header_count + 1) {
        // A head of many short lines is refused before its end.
        refuse(c, 431, "the request has more than " + std::to_string(limits.header_count) + " header lines");
      }
      return false;
    }
    // A single read can bring a whole head past the limit, which the check above has not seen.
    if (end + 4 > limits.head_bytes) {
      refuse(c, 431, "the request's headers are larger than " + std::to_string(limits.head_bytes) + " bytes");
      return false;
    }
    head_size = end + 4;
    return true;
  }

  // The head that has come: parsed, let through the gate, routed, and dispatched when there is
  // no body; true when its body is to be read next.
  bool take_head(Conn& c, size_t head_size) {
    Refusal r;
    if (!parse_head(c, head_size, r)) {
      refuse(c, r.status, r.message);
      return false;
    }
    // The head is erased after parsing because the parser works on views into this buffer; what it
    // keeps in c.request are copies. Body bytes and later requests move to the front.
    c.in.erase(0, head_size);
    c.head_only = c.request.method == "HEAD";
    HttpResponse refusal;
    // The gate comes before the route lookup and before 100 Continue, so a request it turns away
    // learns nothing about the routes and is not asked for its body.
    if (gate && !gate(c.request, refusal)) {
      count(&HttpCounters::refused);
      answer(c, refusal, true);
      return false;
    }
    if (!find_handler(c)) return false;
    const bool has_body = c.chunked || c.remaining > 0;
    if (const std::string* expect = c.request.find_header("expect")) {
      if (!same_name(*expect, "100-continue")) {
        refuse(c, 417, "the only expectation met here is 100-continue");
        return false;
      }
      // If body bytes are here already, the client has not waited, and the interim answer is left
      // out.
      if (has_body && c.in.empty()) {
        static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        // A fresh answer on a connection with nothing else to send: it fits the socket buffer.
        ssize_t ignored = send(c.fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL);
        (void)ignored;
      }
    }
    if (!has_body) {
      dispatch(c);
      return false;
    }
    c.phase = Phase::body;  // the request's deadline goes on
    return true;
  }

  // The route of the request's method and path into c.handler; false with the refusal answered
  // (404 for no such path, 405 with the methods it takes).
  bool find_handler(Conn& c) {
    std::string allow;
    const Route* route = find_route(c.request, allow);
    if (route) {
      c.handler = &route->handler;
      return true;
    }
    if (allow.empty()) {
      refuse(c, 404, "there is nothing at this address");
      return false;
    }
    HttpResponse res;
    http_json_error(res, 405, "this address takes " + allow);
    res.set_header("Allow", allow);
    count(&HttpCounters::refused);
    answer(c, res, true);
    return false;
  }

  // What has come of the body; the request is dispatched once it is whole.
  void take_body(Conn& c) {
    if (c.chunked) {
      bool complete = false;
      Refusal r;
      if (!read_chunks(c, complete, r)) return refuse(c, r.status, r.message);
      if (!complete) return;
    } else {
      // Takes no more than the declared length. Anything behind it belongs to the next request and
      // stays in the buffer until write_some has sent the answer.
      const size_t take = std::min(c.remaining, c.in.size());
      c.request.body.append(c.in, 0, take);
      c.in.erase(0, take);
      c.remaining -= take;
      if (c.remaining > 0) return;
    }
    dispatch(c);
  }

  void on_readable(Conn& c) {
    // One recv for each event. The id is copied first because process may destroy c.
    const uint64_t id = c.id;
    char buf[kReadChunk];
    const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
      return close_conn(id);
    }
    if (n == 0) return close_conn(id);  // the client is gone (or done, after an answer)
    if (c.phase == Phase::draining) {
      c.drained += static_cast<size_t>(n);
      if (c.drained > kDrainBytes) close_conn(id);
      return;
    }
    c.in.append(buf, static_cast<size_t>(n));
    process(c);
  }

  // A client still sending its request is told why with a 408; idle, writing and draining
  // connections are closed without an answer. Idle ones that simply ran out count as timed out
  // too.
  void on_timeout(Conn& c) {
    count(&HttpCounters::timed_out);
    switch (c.phase) {
      case Phase::head:
      case Phase::body:
        return refuse(c, 408, "the request did not arrive within " + seconds_text(limits.request_ms));
      case Phase::handler:
        return;
      default:
        return close_conn(c.id);
    }
  }

  // Room for one more connection (from `peer`): false when every slot holds a request in hand.
  bool make_room(const std::string& peer) {
    const bool all_full = conns.size() >= limits.connections;
    auto pa = per_address.find(peer);
    const bool peer_full = pa != per_address.end() && pa->second >= limits.connections_per_address;
    if (!all_full && !peer_full) return true;
    // Closing ones first, then the one that has waited longest without a request to run,
    // idle or still sending its head: a kept connection in use has waited milliseconds, a
    // dripping or silent client since it came.
    Conn* victim = nullptr;
    auto evictable = [](Phase p) { return p == Phase::draining || p == Phase::idle || p == Phase::head; };
    for (auto& [id, cp] : conns) {
      Conn& c = *cp;
      // When the server as a whole has room and the address is at its limit, the place must come
      // from that same address, so one client cannot push out another. Requests in their body,
      // handler or writing phase are left alone.
      if (!evictable(c.phase) || (!all_full && c.peer != peer)) continue;
      const bool closing_c = c.phase == Phase::draining;
      const bool closing_v = victim && victim->phase == Phase::draining;
      // Draining outranks the rest, and within the same rank the earlier since wins. One idle for
      // 30 s is chosen over one idle for 2 s, but one that has drained for 1 ms goes before both.
      if (!victim || (closing_c && !closing_v) || (closing_c == closing_v && c.since < victim->since)) victim = &c;
    }
    if (!victim) return false;
    count(&HttpCounters::evicted);
    close_conn(victim->id);
    return true;
  }

  void accept_all() {
    for (;;) {
      sockaddr_storage addr{};
      socklen_t len = sizeof addr;
      const int fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors: accepting again at once would spin; try again shortly.
          epoll_ctl(epoll_fd, EPOLL_CTL_DEL, listen_fd, nullptr);
          listening = false;
          listen_resume = Clock::now() + std::chrono::milliseconds(100);
        }
        return;
      }
      count(&HttpCounters::accepted);
      const std::string peer = address_text(addr);
      if (!make_room(peer)) {
        std::lock_guard<std::mutex> g(counters_lock);
        ++counters.turned_away;
        HttpResponse res;
        // This client gets no Conn: the short answer is tried once on the new socket and the
        // descriptor is closed whatever the result.
        http_json_error(res, 503, "the server is busy with other requests; try again");
        const std::string text = serialise(res, false, true, false);
        ssize_t ignored = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        (void)ignored;
        close(fd);
        continue;
      }
      const int one = 1;
      // Without this the last small piece of an answer could be held back until the client
      // acknowledges the earlier ones.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto c = std::make_unique<Conn>();
      c->fd = fd;
      c->id = next_id++;
      c->peer = peer;
      start_request(*c);
      set_phase(*c, Phase::idle, limits.idle_ms);
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = c->id;
      // The connection enters the maps after epoll has accepted it, so a failure here has no count
      // to undo.
      if (epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0) {
        close(fd);
        continue;
      }
      c->events = EPOLLIN;
      ++per_address[peer];
      conns.emplace(c->id, std::move(c));
      std::lock_guard<std::mutex> g(counters_lock);
      counters.open = conns.size();
    }
  }

  void begin_closing() {
    closing = true;
    if (listening) epoll_ctl(epoll_fd, EPOLL_CTL_DEL, listen_fd, nullptr);
    listening = false;
    close(listen_fd);
    listen_fd = -1;
    // The ids are collected first because close_conn erases from conns, which would invalidate the
    // running iteration. Connections with a handler stay until take_done gets their result, and
    // loop returns once none is left.
    std::vector<uint64_t> ids;
    for (auto& [id, c] : conns) {
      if (c->phase != Phase::handler) ids.push_back(id);
    }
    for (uint64_t id : ids) close_conn(id);
  }

  void take_done() {
    // The list is swapped out so that the mutex is free while answers are written. Answering can
    // reach dispatch through a request already in the buffer, and dispatch takes the same mutex.
    std::vector<Done> finished;
    {
      std::lock_guard<std::mutex> g(lock);
      finished.swap(done);
    }
    for (Done& d : finished) {
      auto it = conns.find(d.id);
      if (it == conns.end()) continue;
      Conn& c = *it->second;
      if (closing || c.dead) {
        close_conn(d.id);
        continue;
      }
      answer(c, d.response, !c.keep_alive);
    }
  }

  void loop() {
    epoll_event events[64];
    for (;;) {
      if (closing && conns.empty()) return;
      const Clock::time_point now = Clock::now();
      // Wakes at the nearest deadline, and after a second at the latest. The cast to milliseconds
      // rounds down, so one is added: 250.6 ms becomes 251. Otherwise a rest of 0.4 ms would be a
      // wait of 0 and the loop would spin until it passed.
      Clock::time_point next = now + std::chrono::seconds(1);
      for (auto& [id, c] : conns) {
        if (c->phase != Phase::handler) next = std::min(next, c->deadline);
      }
      if (!listening && !closing) next = std::min(next, listen_resume);
      const int wait_ms = static_cast<int>(
          std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1));
      // An interrupted wait returns -1; the event loop below is then skipped and the deadlines are
      // still checked.
      const int n = epoll_wait(epoll_fd, events, 64, wait_ms);
      for (int i = 0; i < n; ++i) {
        const uint64_t id = events[i].data.u64;
        if (id == kListenId) {
          if (!closing) accept_all();
          continue;
        }
        if (id == kWakeId) {
          // The count is cleared before the results are taken. One queued in between causes a new
          // wake-up, while the other order could clear the wake-up of a result not yet seen.
          uint64_t v;
          ssize_t ignored = read(wake_fd, &v, sizeof v);
          (void)ignored;
          if (stop_requested.load() && !closing) begin_closing();
          take_done();
          continue;
        }
        auto it = conns.find(id);
        // An earlier event of this batch may have closed the connection, for instance when
        // accept_all evicted it.
        if (it == conns.end()) continue;
        Conn& c = *it->second;
        const uint32_t ev = events[i].events;
        if (c.phase == Phase::handler) {
          // Not watched for reading now; a socket that failed is closed once its answer is ready.
          if (ev & (EPOLLERR | EPOLLHUP)) {
            // Epoll would report the failed socket again on each round and keep the loop busy, so
            // it is taken out. The descriptor stays open until take_done closes the connection.
            epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c.fd, nullptr);
            c.dead = true;
          }
          continue;
        }
        if ((ev & EPOLLOUT) && c.phase == Phase::writing) {
          write_some(c);
          continue;
        }
        if (ev & (EPOLLIN | EPOLLERR | EPOLLHUP)) {
          if (c.phase == Phase::writing) {
            if (ev & (EPOLLERR | EPOLLHUP)) close_conn(id);
            continue;
          }
          // Errors and hang-ups come here too, as recv then returns the error or the end and
          // on_readable closes the connection.
          on_readable(c);
        }
      }
      const Clock::time_point after = Clock::now();
      // Collected by id and looked up again below, since on_timeout can erase from conns.
      std::vector<uint64_t> late;
      for (auto& [id, c] : conns) {
        if (c->phase != Phase::handler && after >= c->deadline) late.push_back(id);
      }
      for (uint64_t id : late) {
        auto it = conns.find(id);
        if (it != conns.end()) on_timeout(*it->second);
      }
      // Takes up accepting after the pause that accept_all began; if that fails, it is tried again
      // 100 ms later.
      if (!listening && !closing && after >= listen_resume) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = kListenId;
        listening = epoll_ctl(epoll_fd, EPOLL_CTL_ADD, listen_fd, &ev) == 0;
        if (!listening) listen_resume = after + std::chrono::milliseconds(100);
      }
    }
  }

  // ---- handler threads ----

  void worker() {
    for (;;) {
      Job job;
      bool run = false;
      {
        std::unique_lock<std::mutex> g(lock);
        work.wait(g, [&] { return !jobs.empty() || workers_exit; });
        // Exit comes after the queue is empty, even while stopping. Each queued job must yield a
        // Done, because the socket thread waits for the connections that belong to them.
        if (jobs.empty()) return;
        job = std::move(jobs.front());
        jobs.pop_front();
        run = !stopping;
      }
      Done d;
      d.id = job.id;
      if (!run) {
        http_json_error(d.response, 503, "the server is stopping");
      } else {
        // An exception that left the thread function would end the process. The response is made
        // anew in both handlers, so nothing half filled by the route is sent with the 500.
        try {
          (*job.handler)(job.request, d.response);
        } catch (const std::exception& e) {
          d.response = HttpResponse{};
          http_json_error(d.response, 500, std::string("the server failed: ") + e.what());
        } catch (...) {
          d.response = HttpResponse{};
          http_json_error(d.response, 500, "the server failed");
        }
      }
      {
        std::lock_guard<std::mutex> g(lock);
        done.push_back(std::move(d));
      }
      wake();
    }
  }
};

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {}

// Destroying a thread that is still joinable ends the process, so the threads are joined here if
// the owner has not called stop.
HttpServer::~HttpServer() { stop(); }

// Must not be called while the server runs: growing the list moves the routes, and connections and
// queued jobs hold pointers into it.
void HttpServer::route(const std::string& method, const std::string& path, Handler handler) {
  impl_->routes.push_back(Route{method, path, std::move(handler)});
}

void HttpServer::set_gate(Gate gate) { impl_->gate = std::move(gate); }

void HttpServer::set_on_stop(std::function<void()> on_stop) { impl_->on_stop = std::move(on_stop); }

// Appends without looking for an equal name, so setting a name twice sends two header lines.
void HttpServer::set_common_header(const std::string& name, const std::string& value) {
  impl_->common_headers.emplace_back(name, value);
}

int HttpServer::port() const { return impl_->port; }

HttpCounters HttpServer::counters() const {
  std::lock_guard<std::mutex> g(impl_->counters_lock);
  return impl_->counters;
}

bool HttpServer::start(const std::string& address, int port, const HttpLimits& limits, std::string& error) {
  Impl& m = *impl_;
  // A joinable socket thread is the sign that the server runs; stop joins it, after which start
  // may be called again.
  if (m.loop_thread.joinable()) {
    error = "the server is already running";
    return false;
  }
  m.limits = limits;
  m.limits.handler_threads = std::max(1, limits.handler_threads);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string where = address + ":" + std::to_string(port);
  if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
    error = "cannot listen on " + where + ": no such address";
    return false;
  }
  int fd = -1;
  std::string reason = "no address to bind";
  // A name can resolve to several addresses, and the first that can be bound and listened on is
  // used. The error text is copied before close, which may change errno.
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 128) != 0) {
      reason = std::strerror(errno);
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) {
    error = "cannot listen on " + where + ": " + reason;
    return false;
  }
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  // Asks the socket for its port, so that with port 0 the one chosen by the system is what port()
  // returns.
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  m.port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                             : reinterpret_cast<sockaddr_in&>(bound).sin_port);
  m.listen_fd = fd;
  m.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  m.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kListenId;
  bool ok = m.epoll_fd >= 0 && m.wake_fd >= 0 && epoll_ctl(m.epoll_fd, EPOLL_CTL_ADD, fd, &ev) == 0;
  ev.data.u64 = kWakeId;
  ok = ok && epoll_ctl(m.epoll_fd, EPOLL_CTL_ADD, m.wake_fd, &ev) == 0;
  if (!ok) {
    error = std::string("cannot wait on sockets: ") + std::strerror(errno);
    for (int* f : {&m.listen_fd, &m.epoll_fd, &m.wake_fd}) {
      if (*f >= 0) close(*f);
      *f = -1;
    }
    return false;
  }
  // The flags are reset because an earlier stop left them set. No thread is running yet, so this
  // needs no lock.
  m.listening = true;
  m.closing = false;
  m.stop_requested = false;
  m.stopping = false;
  m.workers_exit = false;
  for (int i = 0; i < m.limits.handler_threads; ++i) m.workers.emplace_back([&m] { m.worker(); });
  m.loop_thread = std::thread([&m] { m.loop(); });
  return true;
}

// Must not be called from a handler: the socket thread waits for that handler's result and this
// call waits for the socket thread. A second call finds no joinable thread and returns.
void HttpServer::stop() {
  Impl& m = *impl_;
  if (!m.loop_thread.joinable()) return;
  {
    std::lock_guard<std::mutex> g(m.lock);
    m.stopping = true;
  }
  // Comes after stopping is set, so queued requests get a 503 instead of running, and before the
  // join, so the callback can make running handlers finish. The join waits for them.
  if (m.on_stop) m.on_stop();
  m.stop_requested = true;
  m.wake();
  m.loop_thread.join();
  {
    std::lock_guard<std::mutex> g(m.lock);
    // The handler threads are released after the socket thread has ended, as it needed their
    // results. Setting the flag under the mutex keeps a thread that is just about to wait from
    // missing the notification.
    m.workers_exit = true;
  }
  m.work.notify_all();
  for (std::thread& t : m.workers) t.join();
  m.workers.clear();
  m.jobs.clear();
  m.done.clear();
  // The descriptors are closed last, since a handler thread writes to wake_fd until it is joined.
  // The listening socket was already closed by begin_closing.
  close(m.epoll_fd);
  close(m.wake_fd);
  m.epoll_fd = m.wake_fd = -1;
}
