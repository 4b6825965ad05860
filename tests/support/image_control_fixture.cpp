// Private bus and stand-in image-control service for the tests.
#include "image_control_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace cgi_test {

namespace {

// Starts `argv` with its standard output on a pipe; returns the pid and the
// first line it writes there (empty when it writes none). The child dies with
// the test process, so a crashed test leaves nothing behind.
pid_t start_with_first_line(const std::vector<std::string> &argv, std::string &line,
                            bool quiet = false) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    dup2(out[1], STDOUT_FILENO);
    if (quiet) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDERR_FILENO);
    }
    // A stand-in killed at the end has nothing to report.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  line.clear();
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  return pid;
}

void stop(pid_t &pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
}

}  // namespace

PrivateBus::PrivateBus() {
  // Quiet: as an ordinary user it complains that it may not raise its file
  // limit, and it has nothing else to say.
  pid_ = start_with_first_line({"/usr/bin/dbus-daemon", "--nofork", "--nosyslog",
                                "--config-file=" PRIVATE_BUS_CONFIG, "--print-address=1"},
                               address_, true);
  if (address_.empty()) ADD_FAILURE() << "dbus-daemon did not start";
}

PrivateBus::~PrivateBus() { stop(pid_); }

FakeImageControl::FakeImageControl(const std::string &bus_address) {
  char dir[] = "/tmp/fake-image-control-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    ADD_FAILURE() << "no control folder";
    return;
  }
  dir_ = dir;
  std::string line;
  pid_ = start_with_first_line({TOOLS_BIN_DIR "/fake_image_control", bus_address, dir_}, line);
  if (line != "ready") ADD_FAILURE() << "the stand-in service did not start";
}

FakeImageControl::~FakeImageControl() {
  stop(pid_);
  if (dir_.empty()) return;
  for (const char *name : {"texts", "get", "set", "reads", "spot"}) {
    unlink((dir_ + "/" + name).c_str());
  }
  rmdir(dir_.c_str());
}

void FakeImageControl::write(const std::string &name, const std::string &content) const {
  const std::string path = dir_ + "/" + name;
  std::ofstream(path + ".new", std::ios::binary | std::ios::trunc) << content;
  std::rename((path + ".new").c_str(), path.c_str());
}

std::string FakeImageControl::read(const std::string &name) const {
  std::ifstream in(dir_ + "/" + name, std::ios::binary);
  std::stringstream content;
  if (in) content << in.rdbuf();
  return content.str();
}

void FakeImageControl::reset() {
  for (const char *name : {"texts", "get", "set", "reads", "spot"}) {
    unlink((dir_ + "/" + name).c_str());
  }
}

void FakeImageControl::set_texts(const std::vector<std::string> &texts) {
  std::string content;
  for (const std::string &t : texts) content += t + "\n";
  write("texts", content);
}

void FakeImageControl::set_get_fault(const std::string &fault) { write("get", fault); }
void FakeImageControl::set_set_fault(const std::string &fault) { write("set", fault); }

long FakeImageControl::reads() const { return std::atol(read("reads").c_str()); }
std::string FakeImageControl::spot() const { return read("spot"); }

PrivateBus *ImageControlTest::bus_ = nullptr;
FakeImageControl *ImageControlTest::service_ = nullptr;

void ImageControlTest::SetUpTestSuite() {
  bus_ = new PrivateBus();
  service_ = new FakeImageControl(bus_->address());
}

void ImageControlTest::TearDownTestSuite() {
  delete service_;
  delete bus_;
  service_ = nullptr;
  bus_ = nullptr;
}

CgiResult ImageControlTest::run(const std::string &program, const std::string &query) {
  return run_get(program, query, bus_->environment());
}

}  // namespace cgi_test
