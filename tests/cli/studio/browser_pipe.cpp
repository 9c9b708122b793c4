#include "browser_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

BrowserPipe::~BrowserPipe() {
  if (to_browser_ >= 0) close(to_browser_);
  if (from_browser_ >= 0) close(from_browser_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // A browser that does not go within a few seconds is ended.
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      usleep(50000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool BrowserPipe::start(const std::string& browser, const std::string& profile_dir, int width, int height,
                        std::string& error) {
  int commands[2], answers[2];
  if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  std::vector<std::string> words = {browser,
                                    "--headless=new",
                                    "--remote-debugging-pipe",
                                    "--user-data-dir=" + profile_dir,
                                    "--no-first-run",
                                    "--no-default-browser-check",
                                    "--disable-gpu",
                                    "--disable-extensions",
                                    "--disable-background-networking",
                                    "--disable-component-update",
                                    "--disable-sync",
                                    "--window-size=" + std::to_string(width) + "," + std::to_string(height),
                                    "about:blank"};
  // The sandbox needs an unprivileged user; as root the browser refuses to start with it.
  if (geteuid() == 0) words.insert(words.begin() + 1, "--no-sandbox");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    // Moved out of the way first: either end may itself be fd 3 or 4.
    const int in = fcntl(commands[0], F_DUPFD_CLOEXEC, 10);
    const int out = fcntl(answers[1], F_DUPFD_CLOEXEC, 10);
    dup2(in, 3);
    dup2(out, 4);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  pid_ = pid;
  close(commands[0]);
  close(answers[1]);
  to_browser_ = commands[1];
  from_browser_ = answers[0];
  signal(SIGPIPE, SIG_IGN);

  json::Value r;
  if (!call("Target.createTarget", {{"url", "about:blank"}}, r, error, true)) return false;
  const std::string target = r["targetId"].get<std::string>();
  if (!call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, r, error, true)) return false;
  session_ = r["sessionId"].get<std::string>();
  return call("Page.enable", json::Value::object(), r, error) &&
         call("Emulation.setDeviceMetricsOverride",
              {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}}, r, error);
}

bool BrowserPipe::read_message(json::Value& message, int timeout_ms, std::string& error) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const size_t end = buffer_.find('\0');
    if (end != std::string::npos) {
      const std::string text = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return json::parse(text, message, error);
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      error = "the browser did not answer in time";
      return false;
    }
    pollfd p{from_browser_, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char chunk[65536];
    const ssize_t n = read(from_browser_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "the browser closed its pipe (did it start?)";
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

bool BrowserPipe::call(const std::string& method, const json::Value& params, json::Value& result, std::string& error,
                       bool browser_wide, int timeout_ms) {
  const int id = next_id_++;
  json::Value command = {{"id", id}, {"method", method}, {"params", params}};
  if (!browser_wide) command["sessionId"] = session_;
  const std::string text = command.dump() + std::string(1, '\0');
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(to_browser_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "the browser's pipe is closed";
      return false;
    }
    done += static_cast<size_t>(n);
  }
  for (;;) {
    json::Value m;
    if (!read_message(m, timeout_ms, error)) {
      error = method + ": " + error;
      return false;
    }
    const json::Value* mid = json::find(m, "id");
    if (!mid || *mid != id) continue;  // an event, or another session's answer
    if (const json::Value* e = json::find(m, "error")) {
      error = method + ": " + e->dump();
      return false;
    }
    result = m["result"];
    return true;
  }
}

bool BrowserPipe::evaluate(const std::string& expression, json::Value& value, std::string& error, int timeout_ms) {
  json::Value r;
  if (!call("Runtime.evaluate", {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}, r, error,
            false, timeout_ms))
    return false;
  if (const json::Value* e = json::find(r, "exceptionDetails")) {
    error = "the page threw: " + e->dump();
    return false;
  }
  const json::Value* v = json::find(r["result"], "value");
  value = v ? *v : json::Value();
  return true;
}

bool BrowserPipe::screenshot(std::vector<unsigned char>& png, std::string& error) {
  json::Value r;
  if (!call("Page.captureScreenshot", {{"format", "png"}}, r, error)) return false;
  if (!decode_base64(r["data"].get<std::string>(), png)) {
    error = "the screenshot is not base64";
    return false;
  }
  return true;
}

bool decode_base64(const std::string& text, std::vector<unsigned char>& out) {
  out.clear();
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') break;
    else return false;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<unsigned char>((bits >> count) & 0xFF));
    }
  }
  return true;
}
