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

// Blocks until the child has written its first line or has ended, so the caller has the daemon's
// address or the service's "ready" before it continues.
BackgroundProcess::BackgroundProcess(const std::vector<std::string> &argv, bool quiet,
                                     const Environment &extra) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // The child gets SIGTERM when the test process dies; the getppid check covers a parent that
    // died before this request took effect.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    dup2(out[1], STDOUT_FILENO);
    if (quiet) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDERR_FILENO);
    }
    // A service stopped at the end has nothing to report.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    // `extra` is applied after ASAN_OPTIONS, so it can override that value.
    for (const auto &[name, value] : extra) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  // Closing the parent's write end lets the read below see end of file if the child exits without
  // writing a line.
  close(out[1]);
  char c;
  while (pid_ > 0 && read(out[0], &c, 1) == 1 && c != '\n') first_line_ += c;
  close(out[0]);
}

BackgroundProcess::~BackgroundProcess() {
  if (pid_ <= 0) return;
  // Sends SIGTERM, then reaps with a blocking wait that is retried on EINTR.
  kill(pid_, SIGTERM);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Quiet: as an ordinary user it complains that it may not raise its file
// limit, and it has nothing else to say.
PrivateBus::PrivateBus()
    : daemon_({"/usr/bin/dbus-daemon", "--nofork", "--nosyslog",
               "--config-file=" PRIVATE_BUS_CONFIG, "--print-address=1"},
              true) {
  // --print-address=1 writes the bus address to standard output, which is the pipe, so an empty
  // first line means the daemon never printed it.
  if (address().empty()) ADD_FAILURE() << "dbus-daemon did not start";
}

// The control folder must exist before the service starts, because its path is passed on the
// service's command line.
FakeImageControl::FakeImageControl(const std::string &bus_address) {
  char dir[] = "/tmp/fake-image-control-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    ADD_FAILURE() << "no control folder";
    return;
  }
  dir_ = dir;
  process_ = std::make_unique<BackgroundProcess>(
      std::vector<std::string>{TOOLS_BIN_DIR "/fake_image_control", bus_address, dir_});
  if (process_->first_line() != "ready") ADD_FAILURE() << "the stand-in service did not start";
}

FakeImageControl::~FakeImageControl() {
  // The service is stopped before its files are removed, so it cannot write into a folder that is
  // going away.
  process_.reset();
  if (dir_.empty()) return;
  for (const char *name : {"texts", "get", "set", "reads", "spot"}) {
    unlink((dir_ + "/" + name).c_str());
  }
  rmdir(dir_.c_str());
}

void FakeImageControl::write(const std::string &name, const std::string &content) const {
  const std::string path = dir_ + "/" + name;
  // The content goes to a ".new" file that is then renamed over the old one, so the service, which
  // re-reads its files at every call, sees either the whole old content or the whole new content.
  std::ofstream(path + ".new", std::ios::binary | std::ios::trunc) << content;
  std::rename((path + ".new").c_str(), path.c_str());
}

std::string FakeImageControl::read(const std::string &name) const {
  std::ifstream in(dir_ + "/" + name, std::ios::binary);
  std::stringstream content;
  // A missing file gives an empty string, which reads() then parses as 0.
  if (in) content << in.rdbuf();
  return content.str();
}

// Removing the files puts the service back on its fallbacks: "E" for every read, no faults, a read
// count of 0 and no spot value.
void FakeImageControl::reset() {
  for (const char *name : {"texts", "get", "set", "reads", "spot"}) {
    unlink((dir_ + "/" + name).c_str());
  }
}

void FakeImageControl::set_texts(const std::vector<std::string> &texts) {
  std::string content;
  // {"A", "B"}, for example, writes "A\nB\n": the first read answers A, and every later read
  // answers B.
  for (const std::string &t : texts) content += t + "\n";
  write("texts", content);
}

void FakeImageControl::set_get_fault(const std::string &fault) { write("get", fault); }
void FakeImageControl::set_set_fault(const std::string &fault) { write("set", fault); }

long FakeImageControl::reads() const { return std::atol(read("reads").c_str()); }
std::string FakeImageControl::spot() const { return read("spot"); }

PrivateBus *ImageControlTest::bus_ = nullptr;
FakeImageControl *ImageControlTest::service_ = nullptr;

// The bus is created first because the service needs its address; TearDownTestSuite deletes in
// reverse order, so the service ends while its bus is still running.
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

CgiResult ImageControlTest::checked_run(const std::string &program, const std::string &query) {
  const CgiResult r = run(program, query);
  EXPECT_EQ(r.err, "");
  // An empty output has no document to validate, so in that case only standard error is checked.
  if (!r.out.empty()) {
    EXPECT_EQ(schema_problems(r.out, Family::Temperature), "");
  }
  return r;
}

}  // namespace cgi_test
