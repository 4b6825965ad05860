// Test harness: run a CGI program, build expected responses, validate them.
#include "cgi_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace cgi_test {

namespace {

// Sanitizer settings reach the programs so that a report fails the test.
constexpr const char *kPassedThrough[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};

// Reads the child's standard output and standard error together until both reach end of file,
// returning the output and appending the error text to `err`; polling both keeps the child from
// stalling on a full pipe while the other pipe is being drained. Each pipe is closed here once it
// ends.
std::string read_all_into(int out_fd, int err_fd, std::string &err) {
  std::string out;
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open = 2;
  char buf[4096];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A finished pipe is marked with fd -1, which poll ignores; POLLHUP and POLLERR are accepted
      // too, so the read below can see end of file (n == 0) and retire that pipe.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? out : err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // End of file, or a read error other than EINTR: this pipe is done, and the loop ends once
        // both are.
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  return out;
}

}  // namespace

// Joins the build-defined CGI_BIN_DIR and `name` with a slash; nothing checks that the program
// exists.
std::string program_path(const std::string &name) { return std::string(CGI_BIN_DIR) + "/" + name; }

namespace {

// The environment entries of a run: exactly `env`, plus the sanitizers'
// options when set in the test's own environment.
std::vector<std::string> environment_entries(const Environment &env) {
  std::vector<std::string> entries;
  for (const auto &[key, value] : env) entries.push_back(key + "=" + value);
  for (const char *name : kPassedThrough) {
    // A key given in `env` wins: with ASAN_OPTIONS in `env`, the test's own ASAN_OPTIONS is not
    // added, so the child never gets the name twice.
    if (const char *value = getenv(name); value && env.find(name) == env.end()) {
      entries.push_back(std::string(name) + "=" + value);
    }
  }
  return entries;
}

// The pointers point into the strings of `texts`, so that vector must stay alive and unchanged
// until execve; the trailing nullptr ends the list as execve requires.
std::vector<char *> pointers(std::vector<std::string> &texts) {
  std::vector<char *> result;
  for (std::string &text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// An unnamed temporary file, open for reading and writing; -1 on failure.
int unnamed_file() {
  char path[] = "/tmp/cgi-run-XXXXXX";
  const int fd = mkostemp(path, O_CLOEXEC);
  // Unlinked at once, the file disappears when its last descriptor closes, even if the test dies.
  if (fd >= 0) unlink(path);
  return fd;
}

std::string file_content(int fd) {
  std::string content;
  char buf[4096];
  off_t offset = 0;
  ssize_t n;
  // pread always starts at offset 0, regardless of where the child's writes left the file offset
  // shared through the duplicated descriptor.
  while ((n = pread(fd, buf, sizeof buf, offset)) > 0) {
    content.append(buf, static_cast<size_t>(n));
    offset += n;
  }
  return content;
}

// A normal exit 3 gives 3, while a death by SIGKILL (9) gives 137, so the two cases stay apart.
int exit_code(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

namespace {

// emplace adds nothing for a key already in `extra`, so a test can supply its own REQUEST_METHOD
// or QUERY_STRING.
Environment get_environment(const std::string &query, const Environment &extra) {
  Environment env = extra;
  env.emplace("REQUEST_METHOD", "GET");
  env.emplace("QUERY_STRING", query);
  return env;
}

}  // namespace

RunningCgi::RunningCgi(const std::string &program, const std::string &query,
                       const Environment &extra)
    : RunningCgi(std::vector<std::string>{program_path(program)}, get_environment(query, extra)) {}

// The environment, argument pointers, output files and /dev/null are all prepared before fork, so
// the child only redirects and execs. If any of them fails, pid_ stays -1, and wait and try_wait
// then report no result.
RunningCgi::RunningCgi(const std::vector<std::string> &command, const Environment &env) {
  std::vector<std::string> entries = environment_entries(env);
  std::vector<char *> envp = pointers(entries);
  std::vector<std::string> argv = command;
  std::vector<char *> args = pointers(argv);
  out_fd_ = unnamed_file();
  err_fd_ = unnamed_file();
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out_fd_ < 0 || err_fd_ < 0 || null_fd < 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    // dup2 gives the new descriptors no close-on-exec flag, so standard input, output and error
    // survive execve while the O_CLOEXEC originals close.
    dup2(null_fd, STDIN_FILENO);
    dup2(out_fd_, STDOUT_FILENO);
    dup2(err_fd_, STDERR_FILENO);
    // args[0] must be a path, since execve does no PATH search; exit status 127 marks a failed
    // exec.
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(null_fd);
}

// Kills and then reaps with a blocking wait, so a run that was never waited for leaves no process
// or zombie behind; after collect, pid_ is -1 and this is skipped.
RunningCgi::~RunningCgi() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

void RunningCgi::signal(int signal) const {
  if (pid_ > 0) kill(pid_, signal);
}

CgiResult RunningCgi::collect(int status) {
  // Cleared first: the pid has been reaped and may be reused, so signal and the destructor must no
  // longer use it.
  pid_ = -1;
  CgiResult result;
  result.out = file_content(out_fd_);
  result.err = file_content(err_fd_);
  result.status = exit_code(status);
  return result;
}

CgiResult RunningCgi::wait() {
  int status = 0;
  if (pid_ <= 0) return {};
  // Retries on EINTR; any other failure gives an empty result whose status stays -1.
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return {};
  }
  return collect(status);
}

bool RunningCgi::try_wait(CgiResult *result) {
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs, so this returns false without
  // blocking.
  if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_) return false;
  *result = collect(status);
  return true;
}

CgiResult run_command(const std::vector<std::string> &argv, const Environment &env,
                      const std::string &input) {
  std::vector<std::string> entries = environment_entries(env);
  std::vector<char *> envp = pointers(entries);

  // Input goes through an unlinked temporary file rather than a pipe, so a large body cannot block
  // this process while the child is not reading; empty input leaves the file empty, and the child
  // sees end of file at once.
  char input_template[] = "/tmp/cgi-input-XXXXXX";
  const int input_fd = mkstemp(input_template);
  if (input_fd < 0) return {};
  unlink(input_template);
  if (!input.empty() && write(input_fd, input.data(), input.size()) !=
                            static_cast<ssize_t>(input.size())) {
    close(input_fd);
    return {};
  }
  // The write left the offset at the end, and the child inherits this descriptor's offset, so it
  // is rewound for the child to read from the start.
  lseek(input_fd, 0, SEEK_SET);

  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(input_fd, STDIN_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    std::vector<char *> args;
    for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(input_fd);
  // The parent's copies of the write ends must be closed, or read_all_into would never see end of
  // file after the child exits.
  close(out_pipe[1]);
  close(err_pipe[1]);
  CgiResult result;
  result.out = read_all_into(out_pipe[0], err_pipe[0], result.err);
  int status = 0;
  // The child is reaped only after both of its pipes have reached end of file.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = exit_code(status);
  return result;
}

CgiResult run_cgi(const std::string &path, const Environment &env, const std::string &input) {
  return run_command({path}, env, input);
}

CgiResult run_get(const std::string &program, const std::string &query,
                  const Environment &extra) {
  Environment env = extra;
  // As in get_environment, keys already present in `extra` are kept.
  env.emplace("REQUEST_METHOD", "GET");
  env.emplace("QUERY_STRING", query);
  return run_cgi(program_path(program), env);
}

CgiResult run_post(const std::string &program, const std::string &body,
                   const Environment &extra) {
  Environment env = extra;
  env.emplace("REQUEST_METHOD", "POST");
  env.emplace("CONTENT_TYPE", "application/x-www-form-urlencoded");
  // The body length in bytes: "a=1&b=2" gives "7".
  env.emplace("CONTENT_LENGTH", std::to_string(body.size()));
  return run_cgi(program_path(program), env, body);
}

// Builds the CGI header, a blank line, the XML declaration and a root element named after the
// family, carrying the schema version and schema location, around `inner`; every line ends in
// CRLF. `inner` is inserted as is, without escaping.
std::string response(Family family, const std::string &inner, const char *version) {
  const std::string root =
      family == Family::Temperature ? "TemperatureResponse" : "IsothermResponse";
  const std::string schema = family == Family::Temperature ? "Temperature1.xsd" : "Isotherm1.xsd";
  return "Status: 200 OK\r\nContent-Type: text/xml\r\n\r\n"
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<" +
         root + " SchemaVersion=\"" + version +
         "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xsi:noNamespaceSchemaLocation=\"http://" SCHEMA_LOCATION_HOST "/selvo/http_cgi/" +
         schema + "\">" + inner + "</" + root + ">\r\n";
}

std::string success(Family family, const std::string &body) { return response(family, body); }

// `description` is inserted verbatim, so it must already be valid XML text; code 3, for example,
// yields "<ErrorCode>3</ErrorCode>".
std::string general_error(Family family, int code, const std::string &description) {
  return response(family, "<GeneralError><ErrorCode>" + std::to_string(code) +
                              "</ErrorCode><ErrorDescription>" + description +
                              "</ErrorDescription></GeneralError>");
}

std::string document_of(const std::string &response) {
  const auto end = response.find("\r\n\r\n");
  // Skips the four bytes of the blank line; a response with no blank line gives an empty document.
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

// Validates against the schema files in SCHEMA_DIR, not against any copy the server serves.
std::string schema_problems(const std::string &response, Family family) {
  const std::string schema = std::string(SCHEMA_DIR) + "/" +
                             (family == Family::Temperature ? "Temperature1.xsd" : "Isotherm1.xsd");
  return document_problems(document_of(response), schema);
}

namespace {

// Runs xmllint on `document` with `options`; its complaint, or empty when it
// found nothing to complain about.
std::string xmllint_problems(const std::string &document, const std::string &options) {
  char path[] = "/tmp/cgi-doc-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "cannot create a temporary file";
  const bool written =
      write(fd, document.data(), document.size()) == static_cast<ssize_t>(document.size());
  close(fd);
  std::string problems;
  if (!written) {
    problems = "cannot write the document";
  } else {
    // --nonet keeps xmllint from fetching anything over the network, the single quotes pass each
    // path to the shell as one word, and 2>&1 captures xmllint's diagnostics as the text returned.
    const std::string command = "xmllint --noout --nonet " + options + " '" + path + "' 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    std::string output;
    char buf[512];
    while (pipe && fgets(buf, sizeof buf, pipe)) output += buf;
    const int status = pipe ? pclose(pipe) : -1;
    // Only a non-zero exit status counts as a problem; output that comes with status 0 is dropped.
    if (status != 0) problems = output.empty() ? "xmllint failed" : output;
  }
  unlink(path);
  return problems;
}

}  // namespace

std::string document_problems(const std::string &document, const std::string &schema) {
  return xmllint_problems(document, "--schema '" + schema + "'");
}

// With no options, xmllint only parses, so this checks well-formedness alone.
std::string well_formed_problems(const std::string &document) {
  return xmllint_problems(document, "");
}

// EXPECT_EQ does not stop the test, so a single run reports every one of the four mismatches.
void expect_response(const CgiResult &r, Family family, const std::string &expected, int status) {
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(schema_problems(r.out, family), "");
}

}  // namespace cgi_test
