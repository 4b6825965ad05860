// Runs the run command (scripts/serve) on a free port with a state folder of
// its own, against the programs of this build, and talks HTTP to it.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace serve_test {

struct HttpResponse {
  int status = 0;            // 0 when no complete header block arrived
  std::string headers;       // the header block as received, status line included
  std::string content_type;  // value of the Content-Type header
  std::string body;
};

// One raw HTTP/1.0 request: a method, a target (path and query), optional
// extra header lines (each ending in \r\n) and, for POST or a non-empty body,
// a Content-Length (and a Content-Type when `content_type` is not empty).
std::string http_request(const std::string &method, const std::string &target,
                         const std::string &body = "", const std::string &content_type = "",
                         const std::string &extra_headers = "");

// Sends `request` to 127.0.0.1:port and reads until the server closes.
HttpResponse exchange(int port, const std::string &request);

// Whether something accepts connections on 127.0.0.1:port.
bool port_open(int port);

// A TCP port on 127.0.0.1 that was free when asked.
int free_port();

class ServeInstance {
 public:
  ServeInstance();   // makes a temporary folder for the state and the output
  ~ServeInstance();  // stops the run if it is still up and removes the folder
  ServeInstance(const ServeInstance &) = delete;
  ServeInstance &operator=(const ServeInstance &) = delete;

  // Starts scripts/serve and waits until it prints its base URL. On failure
  // `why` gets what it printed.
  bool start(std::string &why);
  // Sends `signal_number` to the run (to its whole process group when
  // `to_group`, as a terminal's Ctrl-C does) and waits for it to end;
  // returns its exit status, or 128 + signal number.
  int stop(int signal_number, bool to_group = false);
  bool running() const { return pid_ > 0; }

  int port() const { return port_; }
  const std::string &state() const { return state_; }
  const std::string &folder() const { return dir_; }
  std::string output() const;              // everything the run has printed
  std::vector<pid_t> started_pids() const;  // from the state folder's run/*.pid
  pid_t started_pid(const std::string &name) const;  // run/NAME.pid, or -1

  HttpResponse get(const std::string &target, const std::string &extra_headers = "") const;
  HttpResponse post(const std::string &target, const std::string &body,
                    const std::string &content_type = "application/x-www-form-urlencoded") const;
  HttpResponse send(const std::string &request) const { return exchange(port_, request); }

  // The schema as this server serves it under /selvo/http_cgi/, fetched once
  // and saved to a file; returns the file's path (empty when it could not be
  // fetched).
  std::string served_schema(const std::string &name);

 private:
  std::string dir_, state_, out_path_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::map<std::string, std::string> schemas_;  // name -> saved file
};

// Runs scripts/serve with `args` (after the build options) to its end, for
// runs that must refuse; `out` gets what it printed. Returns the exit status.
int run_serve(const std::vector<std::string> &args, std::string &out);

// The whole content of a file, or an empty string.
std::string file_text(const std::string &path);

}  // namespace serve_test
