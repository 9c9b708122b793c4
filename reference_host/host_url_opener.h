// A stand-in for the desktop's web address opener, so that tests and the vireloom command see
// which address an effect hands to the system without a browser ever starting.
//
// While one exists, a recording program named xdg-open heads the search path (PATH) of this
// process: every start records its arguments and opens nothing. PATH is process-wide; keep one
// stand-in at a time.
#pragma once

#include <string>
#include <vector>

class UrlOpenerStandIn {
 public:
  UrlOpenerStandIn();
  ~UrlOpenerStandIn();  // puts PATH back and removes the stand-in
  UrlOpenerStandIn(const UrlOpenerStandIn&) = delete;
  UrlOpenerStandIn& operator=(const UrlOpenerStandIn&) = delete;

  // False when the stand-in could not be set up (or on a system without xdg-open); error says why.
  bool ready() const { return ready_; }
  const std::string& error() const { return error_; }

  // The arguments of every start so far, oldest first.
  std::vector<std::vector<std::string>> starts() const;

  // The exit code of later starts (0: the address was accepted).
  void set_exit_code(int code);

 private:
  bool ready_ = false;
  std::string error_;
  std::string directory_;
  std::string old_path_;
  bool had_path_ = false;
};
