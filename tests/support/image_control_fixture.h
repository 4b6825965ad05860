// A private message bus and, on it, a programmable stand-in for the
// image-control service, for the tests of the programs that talk to it.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "cgi_run.h"

namespace cgi_test {

// A dbus-daemon of its own, with the project's private-bus configuration.
// Stopped, with everything on it, when the object goes or the test process
// dies.
class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus &) = delete;
  PrivateBus &operator=(const PrivateBus &) = delete;
  const std::string &address() const { return address_; }
  // The environment that points the programs' system bus at this one.
  Environment environment() const { return {{"DBUS_SYSTEM_BUS_ADDRESS", address_}}; }

 private:
  pid_t pid_ = -1;
  std::string address_;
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
  pid_t pid_ = -1;
  std::string dir_;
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

 private:
  static PrivateBus *bus_;
  static FakeImageControl *service_;
};

}  // namespace cgi_test
