#include "http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

bool same_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

std::string HttpAnswer::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (same_name(k, name)) return v;
  }
  return std::string();
}

int http_connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool http_send_all(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

HttpAnswer http_read_answer(int fd, double timeout_s, std::string* carry) {
  HttpAnswer a;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  std::string in;
  if (carry) in.swap(*carry);
  size_t head_end = std::string::npos;
  size_t length = 0;
  bool have_length = false;
  for (;;) {
    if (head_end == std::string::npos) {
      // Interim answers (100 Continue) come before the real one.
      for (;;) {
        head_end = in.find("\r\n\r\n");
        if (head_end == std::string::npos) break;
        if (in.compare(0, 12, "HTTP/1.1 100") == 0) {
          in.erase(0, head_end + 4);
          head_end = std::string::npos;
          continue;
        }
        break;
      }
      if (head_end != std::string::npos) {
        const std::string head = in.substr(0, head_end);
        if (head.size() < 12 || head.compare(0, 5, "HTTP/") != 0) {
          a.error = "not an HTTP answer: " + head.substr(0, 40);
          return a;
        }
        a.status = std::atoi(head.c_str() + 9);
        size_t at = head.find("\r\n");
        while (at != std::string::npos && at + 2 < head.size()) {
          const size_t e = head.find("\r\n", at + 2);
          const std::string line = head.substr(at + 2, (e == std::string::npos ? head.size() : e) - at - 2);
          const size_t colon = line.find(':');
          if (colon != std::string::npos) {
            std::string v = line.substr(colon + 1);
            while (!v.empty() && v.front() == ' ') v.erase(0, 1);
            a.headers.emplace_back(line.substr(0, colon), v);
          }
          at = e;
        }
        const std::string cl = a.header("Content-Length");
        have_length = !cl.empty();
        length = have_length ? std::stoul(cl) : 0;
      }
    }
    if (head_end != std::string::npos && have_length && in.size() >= head_end + 4 + length) {
      a.body = in.substr(head_end + 4, length);
      if (carry) *carry = in.substr(head_end + 4 + length);
      return a;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      a.status = -1;
      a.error = "no answer within " + std::to_string(timeout_s) + " s";
      return a;
    }
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char buf[65536];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (head_end != std::string::npos && !have_length) {
        a.body = in.substr(head_end + 4);
        return a;
      }
      a.status = -1;
      // Closed or reset before a byte of the answer: the server may have closed a kept
      // connection as the request went out, which a client may send again.
      a.error = n == 0 || in.empty() ? "the connection closed" : std::string("reading failed: ") + std::strerror(errno);
      return a;
    }
    in.append(buf, static_cast<size_t>(n));
  }
}

HttpClient::HttpClient(std::string host, int port) : host_(std::move(host)), port_(port) {}

HttpClient::~HttpClient() { disconnect(); }

void HttpClient::disconnect() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  reused_ = false;
}

bool HttpClient::connect_now(std::string& error) {
  fd_ = http_connect(port_);
  if (fd_ < 0) {
    error = std::string("cannot connect: ") + std::strerror(errno);
    return false;
  }
  reused_ = false;
  return true;
}

HttpAnswer HttpClient::exchange(const std::string& bytes, bool retry) {
  HttpAnswer a;
  if (fd_ < 0 && !connect_now(a.error)) return a;
  const bool was_reused = reused_;
  if (!http_send_all(fd_, bytes)) {
    disconnect();
    if (retry && was_reused) return exchange(bytes, false);
    a.error = "sending failed";
    return a;
  }
  a = http_read_answer(fd_, timeout_s_);
  if (!a) {
    disconnect();
    // A kept connection the server closed meanwhile: once more on a fresh one.
    if (retry && was_reused && a.error == "the connection closed") return exchange(bytes, false);
    return a;
  }
  if (same_name(a.header("Connection"), "close")) {
    disconnect();
  } else {
    reused_ = true;
  }
  return a;
}

HttpAnswer HttpClient::request(const std::string& method, const std::string& target, const HttpHeaders& headers,
                               const std::string& body) {
  std::string req = method + " " + target + " HTTP/1.1\r\n";
  bool has_host = false;
  for (const auto& [k, v] : headers) has_host = has_host || same_name(k, "Host");
  if (!has_host) req += "Host: " + host_ + ":" + std::to_string(port_) + "\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  if (method == "POST" || !body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n";
  req += body;
  return exchange(req, true);
}

HttpAnswer HttpClient::get(const std::string& target, const HttpHeaders& headers) {
  return request("GET", target, headers, "");
}

HttpAnswer HttpClient::post(const std::string& target, const std::string& body, const std::string& type,
                            const HttpHeaders& headers) {
  HttpHeaders h = headers;
  h.emplace_back("Content-Type", type);
  return request("POST", target, h, body);
}

HttpAnswer HttpClient::raw(const std::string& bytes) {
  disconnect();
  HttpAnswer a = exchange(bytes, false);
  disconnect();
  return a;
}

HttpDripper::HttpDripper(std::vector<int> fds, std::string text, int interval_ms)
    : thread_([this, fds = std::move(fds), text = std::move(text), interval_ms] {
        for (size_t i = 0; i < text.size() && !done_; ++i) {
          for (int fd : fds) http_send_all(fd, text.substr(i, 1));
          std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
        }
      }) {}

void HttpDripper::stop() {
  done_ = true;
  if (thread_.joinable()) thread_.join();
}
