// A private message bus and, on it, a programmable stand-in for the
// image-control service, for the tests of the programs that talk to it.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "cgi_run.h"
#include "temp_store.h"

namespace cgi_test {

// A service process for the tests, started with its standard output on a
// pipe until it has written its first line (its address or its "ready").
// Stopped with the object; it also dies with the test process, so a crashed
// test leaves nothing behind.
class BackgroundProcess {
 public:
  // `quiet` sends its standard error to /dev/null; `extra` is added to the
  // test's own environment.
  explicit BackgroundProcess(const std::vector<std::string> &argv, bool quiet = false,
                             const Environment &extra = {});
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess &) = delete;
  BackgroundProcess &operator=(const BackgroundProcess &) = delete;
  // Empty when it wrote none before it ended.
  const std::string &first_line() const { return first_line_; }

 private:
  pid_t pid_ = -1;
  std::string first_line_;
};

// A dbus-daemon of its own, with the project's private-bus configuration.
// Stopped, with everything on it, when the object goes or the test process
// dies.
class PrivateBus {
 public:
  PrivateBus();
  const std::string &address() const { return daemon_.first_line(); }
  // The environment that points the programs' system bus at this one, and
  // their lock folder at a temporary folder of the bus's own, so that the
  // spot requests on this bus take turns among themselves only.
  Environment environment() const {
    return {{"DBUS_SYSTEM_BUS_ADDRESS", address()}, {"THERMAL_LOCK_DIR", locks_.folder()}};
  }
  const std::string &lock_folder() const { return locks_.folder(); }

 private:
  BackgroundProcess daemon_;
  TempStore locks_;
};

// The stand-in service (tests/support/fake_image_control.cpp) on a bus,
// driven through the files of its own control folder.
class FakeImageControl {
 public:
  explicit FakeImageControl(const std::string &bus_address);
  ~FakeImageControl();
  FakeImageControl(const FakeImageControl &) = delete;
  FakeImageControl &operator=(const FakeImageControl &) = delete;

  // Forgets every script and record: "E" for every read, no faults.
  void reset();
  // Read N answers texts[N]; the last one answers every later read.
  void set_texts(const std::vector<std::string> &texts);
  void set_text(const std::string &text) { set_texts({text}); }
  // "fail", "hang" (never answers) or "int" (Get only: not a string).
  void set_get_fault(const std::string &fault);
  void set_set_fault(const std::string &fault);

  long reads() const;
  // The last value written to SpotTemperature; empty when none.
  std::string spot() const;

 private:
  void write(const std::string &name, const std::string &content) const;
  std::string read(const std::string &name) const;
  std::string dir_;
  std::unique_ptr<BackgroundProcess> process_;
};

// One bus and one stand-in service for all the tests of a suite.
class ImageControlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override { service().reset(); }

  static PrivateBus &bus() { return *bus_; }
  static FakeImageControl &service() { return *service_; }
  // A GET of `program` on the suite's bus.
  static CgiResult run(const std::string &program, const std::string &query = "");
  // The same, checked for what every answer must hold: nothing on standard
  // error, and a document valid against the schema when there is one.
  static CgiResult checked_run(const std::string &program, const std::string &query);

 private:
  static PrivateBus *bus_;
  static FakeImageControl *service_;
};

}  // namespace cgi_test
