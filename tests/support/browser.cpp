// Headless chromium on its DevTools pipe, for the web console's tests.
#include "browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace browser_test {

namespace {

using Clock = std::chrono::steady_clock;

// start checks that this fixed path is executable before it creates any folder or pipe; execv runs
// it without a PATH search.
constexpr const char kChromium[] = "/usr/bin/chromium";
// Start-up, a page load or a command on a loaded machine.
constexpr auto kCommandTimeout = std::chrono::seconds(60);

// Each alphabet character adds 6 bits to `bits`, and a byte is emitted whenever 8 or more bits are
// pending. For example, four characters give 24 bits and so three bytes. Fewer than 8 bits left at
// the end are dropped. Bits shifted out of the 32-bit word never matter, because at most 13 low
// bits are ever read.
std::string base64_decode(const std::string &text) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    const size_t value = kAlphabet.find(c);
    if (value == std::string_view::npos) continue;  // padding and line breaks
    bits = (bits << 6) | static_cast<uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  return bytes;
}

// Moves `fd` out of the way of the descriptors 3 and 4.
int above_four(int fd) {
  // The lowest free descriptor at or above 10, marked close-on-exec. Because of this, the child's
  // dup2 onto 3 cannot close the other pipe end before that end is duplicated onto 4.
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  close(fd);
  return moved;
}

std::string tail_of(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  // Only the last 3000 bytes of the log are kept, so a start failure message stays readable.
  return all.size() > 3000 ? all.substr(all.size() - 3000) : all;
}

}  // namespace

// The destructor first asks chromium to close, which is what sends Browser.close. A send failure
// is swallowed because a destructor must not throw.
Browser::~Browser() {
  if (pid_ > 0) {
    try {
      send({{"id", next_id_++}, {"method", "Browser.close"}});
    } catch (...) {
    }
    int status = 0;
    bool ended = false;
    // Polls up to 100 times at 50 ms, so a clean exit gets about 5 s.
    for (int tries = 0; tries < 100 && !ended; ++tries) {
      ended = waitpid(pid_, &status, WNOHANG) == pid_;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Its helper processes share its process group.
    kill(-pid_, SIGKILL);
    // After SIGKILL, a blocking wait reaps a chromium that had not ended yet.
    if (!ended) waitpid(pid_, &status, 0);
  }
  if (to_browser_ >= 0) close(to_browser_);
  if (from_browser_ >= 0) close(from_browser_);
  if (!profile_.empty()) {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing in the destructor.
    std::filesystem::remove_all(profile_, ignored);
  }
}

bool Browser::start(int width, int height, std::string &why) {
  if (access(kChromium, X_OK) != 0) {
    why = std::string(kChromium) + " is not installed (scripts/install-deps installs it)";
    return false;
  }
  // mkdtemp fills in the X's in place, so the name must be a writable array.
  char dir[] = "/tmp/console-browser-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    why = "no profile folder";
    return false;
  }
  profile_ = dir;
  const std::string log = profile_ + "/chromium.log";
  int commands[2], answers[2];
  // O_CLOEXEC keeps all four ends out of chromium. The dup2 copies onto 3 and 4 in the child do
  // not carry the flag, so those two survive execv.
  if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0) {
    why = "no pipes";
    return false;
  }
  // Only the ends the child duplicates are moved; the parent keeps commands[1] and answers[0]
  // where they are.
  commands[0] = above_four(commands[0]);
  answers[1] = above_four(answers[1]);
  const std::vector<std::string> args = {
      kChromium,
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--user-data-dir=" + profile_ + "/profile",
      "--remote-debugging-pipe",
      "--hide-scrollbars",
      "--mute-audio",
      "about:blank",
  };
  // Taken before fork, this lets the child notice that the parent died before PR_SET_PDEATHSIG was
  // in place: getppid then differs, and the child exits.
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // Own process group, so kill(-pid_) in the destructor reaches chromium's helpers and not the
    // test.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(commands[0], 3);
    dup2(answers[1], 4);
    // stdout and stderr go to the log that tail_of reads when start fails.
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    // Everything it keeps stays in the profile folder.
    setenv("HOME", profile_.c_str(), 1);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // _exit, not exit, so a failed exec runs none of the parent's atexit handlers or buffered
    // output flushes.
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent closes the child's ends. Once chromium exits, read then sees end of file instead of
  // waiting for a writer that the parent itself holds.
  close(commands[0]);
  close(answers[1]);
  to_browser_ = commands[1];
  from_browser_ = answers[0];
  // The pipe fields are set even when fork failed, so the destructor closes them. A negative pid_
  // makes it skip the kill.
  if (pid_ < 0) {
    why = "cannot fork";
    return false;
  }
  try {
    // Until session_ is set, commands go to the browser itself. Attaching with flatten yields a
    // session id that command adds to every later message, which directs them to this page.
    const Json target = command("Target.createTarget", {{"url", "about:blank"}});
    const Json attached = command("Target.attachToTarget",
                                  {{"targetId", target.at("targetId")}, {"flatten", true}});
    session_ = attached.at("sessionId").get<std::string>();
    // Enabling these domains makes chromium send the events note_event collects.
    for (const char *domain : {"Page.enable", "Runtime.enable", "Log.enable"}) command(domain);
    resize(width, height);
  } catch (const std::exception &e) {
    why = std::string("chromium does not answer: ") + e.what() + "\n" + tail_of(log);
    return false;
  }
  return true;
}

void Browser::resize(int width, int height) {
  command("Emulation.setDeviceMetricsOverride",
          {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}});
}

void Browser::send(const Json &message) {
  // On the pipe, each message ends with a NUL byte.
  const std::string bytes = message.dump() + '\0';
  for (size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = write(to_browser_, bytes.data() + sent, bytes.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the browser's pipe is closed");
    sent += static_cast<size_t>(n);
  }
}

// A whole message already buffered is returned without any read. Otherwise the function polls for
// the time left, returning false on timeout and throwing on end of file. Bytes past the NUL stay
// in pending_ for the next call.
bool Browser::read_message(std::string &message, Clock::time_point deadline) {
  for (;;) {
    const size_t end = pending_.find('\0');
    if (end != std::string::npos) {
      message = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return true;
    }
    // The remaining time is truncated to milliseconds; zero or less means the deadline has passed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p = {from_browser_, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    // A message may span several reads; pending_ collects them until a NUL arrives.
    char buf[65536];
    const ssize_t n = read(from_browser_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the browser closed its pipe");
    pending_.append(buf, static_cast<size_t>(n));
  }
}

// loaded_ feeds navigate, and the strings feed take_page_errors. A Log entry of level error with
// text T and url U is recorded as "T (U)".
void Browser::note_event(const Json &event) {
  const std::string method = event.value("method", "");
  const Json &params = event.contains("params") ? event["params"] : Json::object();
  if (method == "Page.loadEventFired") {
    loaded_ = true;
  } else if (method == "Runtime.exceptionThrown") {
    const Json &details = params.value("exceptionDetails", Json::object());
    std::string text = details.value("text", "exception");
    if (details.contains("exception")) {
      text += ": " + details["exception"].value("description", std::string());
    }
    page_errors_.push_back(text);
  } else if (method == "Runtime.consoleAPICalled" && params.value("type", "") == "error") {
    std::string text = "console.error:";
    for (const Json &arg : params.value("args", Json::array())) {
      // Values are JSON-dumped, so a string argument appears with its quotes.
      text += " " + (arg.contains("value") ? arg["value"].dump() : arg.value("description", ""));
    }
    page_errors_.push_back(text);
  } else if (method == "Log.entryAdded") {
    const Json &entry = params.value("entry", Json::object());
    if (entry.value("level", "") == "error") {
      page_errors_.push_back(entry.value("text", "") + " (" + entry.value("url", "") + ")");
    }
  }
}

Json Browser::await_answer(long id, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string message;
  while (read_message(message, deadline)) {
    Json parsed = Json::parse(message, nullptr, false);
    // Text that is not JSON is skipped rather than thrown on.
    if (parsed.is_discarded()) continue;
    if (parsed.contains("id") && parsed["id"] == id) {
      if (parsed.contains("error")) throw std::runtime_error(parsed["error"].dump());
      return parsed.value("result", Json::object());
    }
    // Anything else, including an answer to another id, goes to note_event, which records only the
    // events it recognises.
    note_event(parsed);
  }
  throw std::runtime_error("no answer in time to command " + std::to_string(id));
}

Json Browser::command(const std::string &method, const Json &params) {
  // Ids rise by one per message, including the Browser.close that the destructor sends.
  const long id = next_id_++;
  Json message = {{"id", id}, {"method", method}, {"params", params}};
  if (!session_.empty()) message["sessionId"] = session_;
  send(message);
  return await_answer(id, std::chrono::duration_cast<std::chrono::milliseconds>(kCommandTimeout));
}

void Browser::navigate(const std::string &url) {
  // Reset before the command: the load event can arrive while await_answer waits for the navigate
  // answer, and note_event sets loaded_ then, so the loop below may not run at all.
  loaded_ = false;
  command("Page.navigate", {{"url", url}});
  const auto deadline = Clock::now() + kCommandTimeout;
  std::string message;
  while (!loaded_ && read_message(message, deadline)) {
    const Json parsed = Json::parse(message, nullptr, false);
    if (!parsed.is_discarded()) note_event(parsed);
  }
  if (!loaded_) throw std::runtime_error("the page did not load: " + url);
}

Json Browser::evaluate(const std::string &expression) {
  // returnByValue makes the result a JSON value rather than a reference to a page object.
  const Json result = command("Runtime.evaluate", {{"expression", expression},
                                                   {"awaitPromise", true},
                                                   {"returnByValue", true}});
  if (result.contains("exceptionDetails")) {
    const Json &details = result["exceptionDetails"];
    std::string text = details.value("text", "exception");
    if (details.contains("exception")) {
      text += ": " + details["exception"].value("description", std::string());
    }
    throw std::runtime_error(text + " in: " + expression);
  }
  // A result with no value, such as undefined, becomes a null Json.
  return result.at("result").value("value", Json());
}

bool Browser::wait_for(const std::string &expression, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Boolean(...) turns any truthy value into true. An exception in the expression propagates
    // from evaluate instead of counting as false. The deadline is checked after each evaluation,
    // so even a zero timeout evaluates once.
    const Json value = evaluate("Boolean(" + expression + ")");
    if (value.is_boolean() && value.get<bool>()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void Browser::mouse(const std::string &type, double x, double y, int buttons) {
  Json params = {{"type", type}, {"x", x}, {"y", y}, {"buttons", buttons}};
  // Only press and release carry the left button and a click count; buttons is the held-button
  // mask, 1 while dragging.
  if (type != "mouseMoved") {
    params["button"] = "left";
    params["clickCount"] = 1;
  }
  command("Input.dispatchMouseEvent", params);
}

void Browser::click(double x, double y) {
  mouse("mouseMoved", x, y, 0);
  mouse("mousePressed", x, y, 1);
  mouse("mouseReleased", x, y, 0);
}

void Browser::drag(double from_x, double from_y, double to_x, double to_y) {
  mouse("mouseMoved", from_x, from_y, 0);
  mouse("mousePressed", from_x, from_y, 1);
  constexpr int kSteps = 8;
  // Eight evenly spaced moves; the last lands exactly on the target. For example, a drag from x 0
  // to 80 moves 10 pixels at a time.
  for (int i = 1; i <= kSteps; ++i) {
    mouse("mouseMoved", from_x + (to_x - from_x) * i / kSteps,
          from_y + (to_y - from_y) * i / kSteps, 1);
  }
  mouse("mouseReleased", to_x, to_y, 0);
}

std::string Browser::screenshot() {
  const Json result = command("Page.captureScreenshot", {{"format", "png"}});
  // The screenshot arrives as base64 text in the data field.
  return base64_decode(result.at("data").get<std::string>());
}

std::vector<std::string> Browser::take_page_errors() {
  // Events that arrived since the last command are still in the pipe.
  try {
    // A cheap command whose answer arrives only after the events queued before it; those events
    // are noted while waiting. A failure is ignored so the collected errors are still returned.
    command("Runtime.evaluate", {{"expression", "0"}});
  } catch (...) {
  }
  std::vector<std::string> errors;
  // The swap hands over the list and leaves page_errors_ empty.
  errors.swap(page_errors_);
  return errors;
}

}  // namespace browser_test
