// Drives Debian's headless chromium over its DevTools protocol for the web
// console's tests. Chromium speaks the protocol on a pipe (file descriptors 3
// and 4, --remote-debugging-pipe): JSON messages, each ended by a NUL byte.
// One browser, one page.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace browser_test {

using Json = nlohmann::json;

class Browser {
 public:
  Browser() = default;
  ~Browser();  // stops chromium and removes its profile folder
  Browser(const Browser &) = delete;
  Browser &operator=(const Browser &) = delete;

  // Starts chromium (a fresh profile in a temporary folder) and opens one
  // page of width x height CSS pixels. On failure `why` says what happened.
  bool start(int width, int height, std::string &why);
  // Changes the page's viewport size.
  void resize(int width, int height);

  // One protocol command on the page; the result object, or throws
  // std::runtime_error with the browser's error or on a timeout.
  Json command(const std::string &method, const Json &params = Json::object());

  // Loads `url` and waits for its load event.
  void navigate(const std::string &url);
  // The value of a JavaScript expression in the page (promises awaited);
  // throws std::runtime_error when it throws.
  Json evaluate(const std::string &expression);
  // Waits until the expression is truthy; false when `timeout` passes first.
  bool wait_for(const std::string &expression,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Mouse input at page coordinates (CSS pixels).
  void click(double x, double y);
  void drag(double from_x, double from_y, double to_x, double to_y);

  // The page as PNG bytes.
  std::string screenshot();

  // What went wrong inside the page so far: uncaught exceptions, console
  // errors, failed loads. Cleared by the call.
  std::vector<std::string> take_page_errors();

 private:
  void send(const Json &message);
  // Reads messages until the answer to `id` arrives; events are noted.
  Json await_answer(long id, std::chrono::milliseconds timeout);
  bool read_message(std::string &message, std::chrono::steady_clock::time_point deadline);
  void note_event(const Json &event);
  void mouse(const std::string &type, double x, double y, int buttons);

  pid_t pid_ = -1;
  int to_browser_ = -1;
  int from_browser_ = -1;
  std::string profile_;
  std::string session_;
  std::string pending_;  // bytes read past the last whole message
  long next_id_ = 1;
  bool loaded_ = false;
  std::vector<std::string> page_errors_;
};

}  // namespace browser_test
