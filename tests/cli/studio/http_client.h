// A small blocking HTTP/1.1 client for the studio's tests, bench and soak: requests go out
// byte for byte as given (so a test can send what no browser would), answers are read by their
// Content-Length. One connection, kept open between requests while the server keeps it.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpAnswer {
  int status = -1;  // -1: no answer (error says why)
  std::string body;
  HttpHeaders headers;  // names as sent
  std::string error;

  explicit operator bool() const { return status > 0; }
  // The first header of that name (any case); empty when absent.
  std::string header(const std::string& name) const;
};

class HttpClient {
 public:
  HttpClient(std::string host, int port);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  void set_timeout(double seconds) { timeout_s_ = seconds; }

  // Host: 127.0.0.1:PORT unless headers give one.
  HttpAnswer get(const std::string& target, const HttpHeaders& headers = {});
  HttpAnswer post(const std::string& target, const std::string& body, const std::string& type = "text/plain",
                  const HttpHeaders& headers = {});
  HttpAnswer request(const std::string& method, const std::string& target, const HttpHeaders& headers,
                     const std::string& body);
  // Sends the bytes as they are on a fresh connection and reads one answer.
  HttpAnswer raw(const std::string& bytes);

 private:
  bool connect_now(std::string& error);
  HttpAnswer exchange(const std::string& bytes, bool retry);
  void disconnect();

  std::string host_;
  int port_;
  int fd_ = -1;
  bool reused_ = false;
  double timeout_s_ = 30;
};

// A connected TCP socket to 127.0.0.1:port, or -1.
int http_connect(int port);
// Reads one answer from fd within timeout_s. With carry, reading starts with the bytes in it and
// leaves there what came after the answer (the next answers of requests sent together).
HttpAnswer http_read_answer(int fd, double timeout_s, std::string* carry = nullptr);
// Writes every byte; false when the connection fails.
bool http_send_all(int fd, const std::string& bytes);

// A request's head sent a byte at a time to every one of fds, one byte each interval_ms, on a
// thread of its own, until the text ends or stop() (at the latest when this ends).
class HttpDripper {
 public:
  HttpDripper(std::vector<int> fds, std::string text, int interval_ms);
  ~HttpDripper() { stop(); }
  HttpDripper(const HttpDripper&) = delete;
  HttpDripper& operator=(const HttpDripper&) = delete;
  void stop();

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};
