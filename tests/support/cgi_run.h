// Runs a built CGI program as a web server does: a CGI environment and
// standard input in, standard output, standard error and exit status out.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace cgi_test {

using Environment = std::map<std::string, std::string>;

struct CgiResult {
  std::string out;   // standard output, byte for byte
  std::string err;   // standard error (the programs never write to it)
  int status = -1;   // exit status, or 128 + signal number when killed
};

// Path of a program in the build's cgi-bin folder.
std::string program_path(const std::string &name);

// Runs argv[0] with the arguments argv[1...], exactly `env` (plus the
// sanitizers' options when set in the test's own environment) and `input` on
// standard input.
CgiResult run_command(const std::vector<std::string> &argv, const Environment &env,
                      const std::string &input = "");

// Runs the CGI program `path`, without arguments, as run_command does.
CgiResult run_cgi(const std::string &path, const Environment &env, const std::string &input = "");

// The usual GET request: REQUEST_METHOD=GET and QUERY_STRING=query, plus `extra`.
CgiResult run_get(const std::string &program, const std::string &query,
                  const Environment &extra = {});
// A form-encoded POST with the given body, plus `extra`.
CgiResult run_post(const std::string &program, const std::string &body,
                   const Environment &extra = {});

// A CGI GET started in the background, for tests that run requests at the
// same time or signal them: standard output and error go to unnamed files,
// standard input is empty. Killed and reaped with the object if still running.
class RunningCgi {
 public:
  RunningCgi(const std::string &program, const std::string &query, const Environment &extra);
  // Any command, with exactly `env` (as run_command).
  RunningCgi(const std::vector<std::string> &argv, const Environment &env);
  ~RunningCgi();
  RunningCgi(const RunningCgi &) = delete;
  RunningCgi &operator=(const RunningCgi &) = delete;

  pid_t pid() const { return pid_; }
  // Sends `signal` unless it has been reaped already.
  void signal(int signal) const;
  // Waits for it to end; the result as run_command gives it. Once only.
  CgiResult wait();
  // Reaps it if it has ended: true and *result filled, else false.
  bool try_wait(CgiResult *result);

 private:
  CgiResult collect(int status);
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
};

enum class Family { Temperature, Isotherm };

// The exact bytes of a whole response with `inner` inside the root element.
std::string response(Family family, const std::string &inner, const char *version = "1.0");
std::string success(Family family, const std::string &body);
std::string general_error(Family family, int code, const std::string &description);

// The XML document of a response: everything after the CGI header.
std::string document_of(const std::string &response);

// Validates the response's document against schemas/<name> with xmllint;
// returns xmllint's complaint, or an empty string when the document is valid.
std::string schema_problems(const std::string &response, Family family);

// Validates an XML document against the schema file at `schema_path`, as above.
std::string document_problems(const std::string &document, const std::string &schema_path);

// Whether `document` is well-formed XML at all, as above.
std::string well_formed_problems(const std::string &document);

// What every checked response must be: exactly `expected`, with the given exit
// status, nothing on standard error, and valid against its family's schema.
void expect_response(const CgiResult &r, Family family, const std::string &expected, int status);

}  // namespace cgi_test
