// A headless Chromium driven through its DevTools protocol on a pair of pipes
// (--remote-debugging-pipe: JSON messages ending in a zero byte, commands on the browser's fd 3,
// answers and events on its fd 4), with one page attached. Enough for a test to load a page,
// run script in it as a user's clicks would, and take screenshots.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "json_io.h"

class BrowserPipe {
 public:
  BrowserPipe() = default;
  ~BrowserPipe();
  BrowserPipe(const BrowserPipe&) = delete;
  BrowserPipe& operator=(const BrowserPipe&) = delete;

  // Starts the browser (headless, its profile in profile_dir, --no-sandbox only when running as
  // root) and opens a page of width x height; false with a reason.
  bool start(const std::string& browser, const std::string& profile_dir, int width, int height, std::string& error);

  // A command to the page (or, with browser_wide, to the browser); its result, or false with the
  // protocol's error.
  bool call(const std::string& method, const json::Value& params, json::Value& result, std::string& error,
            bool browser_wide = false, int timeout_ms = 60000);

  // Runs an expression in the page, awaiting a promise it gives; its value as JSON.
  bool evaluate(const std::string& expression, json::Value& value, std::string& error, int timeout_ms = 60000);

  // The page as PNG bytes.
  bool screenshot(std::vector<unsigned char>& png, std::string& error);

 private:
  bool read_message(json::Value& message, int timeout_ms, std::string& error);

  pid_t pid_ = -1;
  int to_browser_ = -1;
  int from_browser_ = -1;
  int next_id_ = 1;
  std::string session_;
  std::string buffer_;
};

// Standard base64 (RFC 4648) to bytes; false on a character outside the alphabet.
bool decode_base64(const std::string& text, std::vector<unsigned char>& out);
