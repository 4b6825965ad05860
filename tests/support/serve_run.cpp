// Test harness for the run command: start it, stop it, speak HTTP to it.
#include "serve_run.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace serve_test {

namespace {

using Clock = std::chrono::steady_clock;

// A whole exchange, also a spot temperature that polls the service for
// seconds, ends well within this.
constexpr int kReadTimeoutMs = 60000;
// Start-up of the bus, the service and lighttpd, also in a sanitizer build.
constexpr auto kStartTimeout = std::chrono::seconds(120);
// How long a stop waits after its first signal before escalating, and again after the final
// SIGKILL.
constexpr auto kStopTimeout = std::chrono::seconds(30);

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

int connect_to(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in addr = loopback(port);
  if (connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Compares a string with a NUL-terminated string, ignoring case: "Content-Type" matches
// "content-type", but "Content-Typ" does not, because `b` still has characters left.
bool iequals(const std::string &a, const char *b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return i == a.size() && !b[i];
}

HttpResponse parse_response(const std::string &raw) {
  HttpResponse r;
  const size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return r;
  // The header block keeps the CRLF of its last line, so the loop below finds a CRLF after every
  // line, including the last one.
  r.headers = raw.substr(0, end + 2);
  r.body = raw.substr(end + 4);
  int status = 0;
  // "HTTP/1.0 200 OK" yields 200; without a matching status line, r.status keeps its default.
  if (sscanf(r.headers.c_str(), "HTTP/1.%*d %3d", &status) == 1) r.status = status;
  // Starts after the status line; each field is split at its first colon, and leading spaces of
  // the value are dropped.
  size_t line = r.headers.find("\r\n") + 2;
  while (line < r.headers.size()) {
    const size_t next = r.headers.find("\r\n", line);
    const std::string field = r.headers.substr(line, next - line);
    const size_t colon = field.find(':');
    if (colon != std::string::npos && iequals(field.substr(0, colon), "content-type")) {
      const size_t value = field.find_first_not_of(' ', colon + 1);
      // A later Content-Type field replaces an earlier one.
      r.content_type = value == std::string::npos ? "" : field.substr(value);
    }
    line = next + 2;
  }
  return r;
}

// Forks and execs scripts/serve with the build's options and `args`, its
// output going to `out_path`. The child leads a process group of its own, and
// it gets SIGTERM should this test process die first, so that no run outlives
// the test.
pid_t spawn_serve(const std::vector<std::string> &args, const std::string &out_path) {
  std::vector<std::string> words = {"/bin/bash",   SERVE_SCRIPT, "--no-build",
                                    "--no-install", "--build-dir", BUILD_DIR};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || in < 0) return -1;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // setpgid runs in both the child and the parent, so the group exists whichever side runs
    // first; stop and run_serve rely on that to signal the whole group through -pid.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the test process died before prctl took effect, no SIGTERM would ever arrive, so the
    // child exits instead.
    if (getppid() != parent) _exit(127);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    // Standard output and standard error share one file, in the order they are written.
    dup2(out, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid > 0) setpgid(pid, pid);
  close(out);
  close(in);
  return pid;
}

int exit_code(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits for `pid` up to `timeout`; returns its exit code, or -1 when it is
// still running.
int wait_until(pid_t pid, Clock::duration timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    // waitpid returns 0 while the child runs; the loop sleeps 20 ms between checks until the
    // deadline.
    if (done == pid) return exit_code(status);
    if (done < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::string http_request(const std::string &method, const std::string &target,
                         const std::string &body, const std::string &content_type,
                         const std::string &extra_headers) {
  // HTTP/1.0 makes the server close the connection after its answer, which is what exchange reads
  // up to. `extra_headers` must bring its own CRLF line ends.
  std::string request = method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + extra_headers;
  if (!content_type.empty()) request += "Content-Type: " + content_type + "\r\n";
  // A POST always gets Content-Length, even with an empty body ("Content-Length: 0"); any other
  // method gets one only when it carries a body.
  if (method == "POST" || !body.empty()) {
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return request + "\r\n" + body;
}

HttpResponse exchange(int port, const std::string &request) {
  const int fd = connect_to(port);
  if (fd < 0) return {};
  // A server that refuses the request may close before it has all of it: a
  // failed send is not an error here, the answer is what counts.
  for (size_t sent = 0; sent < request.size();) {
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string raw;
  char buf[8192];
  // Reads until the server closes, an error occurs, or kReadTimeoutMs passes without data;
  // whatever arrived is parsed, and an answer lacking its blank line gives a default HttpResponse.
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    const int ready = poll(&p, 1, kReadTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return parse_response(raw);
}

bool port_open(int port) {
  const int fd = connect_to(port);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Binding to port 0 lets the kernel pick an unused loopback port, which is read back before the
// socket is closed; another process may take that port before the run binds it, and start handles
// this by retrying.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr = loopback(0);
  socklen_t size = sizeof addr;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &size) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

// A missing or unreadable file gives an empty string.
std::string file_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ServeInstance::ServeInstance() {
  char dir[] = "/tmp/serve-test-XXXXXX";
  // Open to others: started as root, the run serves as www-data, which must
  // reach the state folder inside.
  if (mkdtemp(dir) && chmod(dir, 0755) == 0) dir_ = dir;
  state_ = dir_ + "/state";
  out_path_ = dir_ + "/serve.out";
}

ServeInstance::~ServeInstance() {
  if (pid_ > 0) stop(SIGTERM);
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

// Each attempt asks for a fresh port, starts the run and checks its output every 20 ms for the
// "Base URL" line. A run that exits early is retried only when its output says the port "is
// taken", with at most three tries; a run still going at the deadline is stopped. On failure,
// `why` holds the run's output.
bool ServeInstance::start(std::string &why) {
  // The port may be taken between asking and binding: try a few.
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = free_port();
    pid_ = spawn_serve({"--port", std::to_string(port_), "--state", state_}, out_path_);
    if (pid_ < 0) {
      why = "cannot start scripts/serve";
      return false;
    }
    const std::string ready = "Base URL: http://127.0.0.1:" + std::to_string(port_) + "/";
    const auto deadline = Clock::now() + kStartTimeout;
    while (Clock::now() < deadline) {
      if (output().find(ready) != std::string::npos) return true;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    why = output();
    if (pid_ > 0) {
      stop(SIGTERM);
      why += "\n(scripts/serve did not get ready in time)";
      return false;
    }
    // Any other early exit is a real failure rather than a lost race for the port.
    if (why.find("is taken") == std::string::npos) return false;
  }
  return false;
}

int ServeInstance::stop(int signal_number, bool to_group) {
  if (pid_ <= 0) return -1;
  // With to_group, the negative pid signals the run's whole process group. If the run has not
  // ended within kStopTimeout, the group gets SIGKILL and one more wait; the result is the exit
  // code, or -1 if that wait also runs out.
  kill(to_group ? -pid_ : pid_, signal_number);
  int code = wait_until(pid_, kStopTimeout);
  if (code < 0) {
    kill(-pid_, SIGKILL);
    code = wait_until(pid_, kStopTimeout);
  }
  pid_ = -1;
  return code;
}

// Re-read from the file at each call, so it shows everything the run has written so far.
std::string ServeInstance::output() const { return file_text(out_path_); }

pid_t ServeInstance::started_pid(const std::string &name) const {
  const std::string text = file_text(state_ + "/run/" + name + ".pid");
  // Reads the pid file's text as a decimal number; empty or non-positive text gives -1.
  const long pid = text.empty() ? -1 : strtol(text.c_str(), nullptr, 10);
  return pid > 0 ? static_cast<pid_t>(pid) : -1;
}

std::vector<pid_t> ServeInstance::started_pids() const {
  std::vector<pid_t> pids;
  std::error_code error;
  // A missing run folder sets `error` instead of throwing, and the list is then empty.
  for (const auto &entry : std::filesystem::directory_iterator(state_ + "/run", error)) {
    if (entry.path().extension() != ".pid") continue;
    const pid_t pid = started_pid(entry.path().stem().string());
    if (pid > 0) pids.push_back(pid);
  }
  return pids;
}

HttpResponse ServeInstance::get(const std::string &target, const std::string &extra_headers) const {
  return send(http_request("GET", target, "", "", extra_headers));
}

HttpResponse ServeInstance::post(const std::string &target, const std::string &body,
                                 const std::string &content_type) const {
  return send(http_request("POST", target, body, content_type));
}

std::string ServeInstance::served_schema(const std::string &name) {
  // The first successful fetch of each name is saved in the instance's folder and its path cached;
  // a failed fetch returns empty and is not cached, so the next call tries again.
  if (const auto known = schemas_.find(name); known != schemas_.end()) return known->second;
  const HttpResponse r = get("/selvo/http_cgi/" + name);
  if (r.status != 200 || r.body.empty()) return "";
  const std::string path = dir_ + "/served-" + name;
  std::ofstream(path, std::ios::binary) << r.body;
  schemas_[name] = path;
  return path;
}

// Runs the command to its end and returns its exit code, with `out` holding its combined output; a
// run still going after kStartTimeout is killed along with its group, and -1 means it could not be
// started or reaped.
int run_serve(const std::vector<std::string> &args, std::string &out) {
  char path[] = "/tmp/serve-out-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return -1;
  close(fd);
  const pid_t pid = spawn_serve(args, path);
  int code = pid > 0 ? wait_until(pid, kStartTimeout) : -1;
  if (pid > 0 && code < 0) {
    kill(-pid, SIGKILL);
    code = wait_until(pid, kStopTimeout);
  }
  out = file_text(path);
  unlink(path);
  return code;
}

}  // namespace serve_test
