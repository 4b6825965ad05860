// How temp_getzonestatus and temp_getspottemperature end when their exchange
// with the image-control service fails: the same cases for both programs.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "cgi_run.h"
#include "image_control_fixture.h"

using namespace cgi_test;

namespace {

struct Program {
  const char *name;
  const char *query;  // a request the service would answer
  // Sets a fault on the program's first call to the service: the zone
  // status program reads first, the spot temperature program writes first.
  void (FakeImageControl::*fault_first_call)(const std::string &);
  long reads_by_first_call;
};

const Program kPrograms[] = {
    {"temp_getzonestatus", "", &FakeImageControl::set_get_fault, 1},
    {"temp_getspottemperature", "coordinates=120,80", &FakeImageControl::set_set_fault, 0},
};

// Both programs would answer this text: zone 1, then a reading for (120,80).
const std::string kAnswerable = "1:21.5,19.0,24.0;E:X:23.4,(120,80)";

class ImageControlFailure : public ImageControlTest,
                            public ::testing::WithParamInterface<Program> {
 protected:
  static CgiResult request(const Environment &bus) {
    return run_get(GetParam().name, GetParam().query, bus);
  }

  // A failed property call ends the run with nothing written: the web server
  // then answers with its own error.
  static void expect_no_answer(const CgiResult &r) {
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
  }
};

TEST_P(ImageControlFailure, FaultyReadEndsTheRunWithoutAnswer) {
  const struct Row {
    int line;
    std::string fault;
    std::string text;
  } rows[] = {
      {__LINE__, "fail", kAnswerable},  // an error reply
      {__LINE__, "int", kAnswerable},   // a value that is no string
      // Longer than the client's 255 characters: cut short, it would be
      // answered.
      {__LINE__, "", kAnswerable + std::string(256 - kAnswerable.size(), ' ')},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    service().reset();
    service().set_get_fault(row.fault);
    service().set_text(row.text);
    expect_no_answer(request(bus().environment()));
    EXPECT_EQ(service().reads(), 1);
  }
}

TEST_P(ImageControlFailure, ServiceThatNeverAnswersIsGivenUpAfterFiveSeconds) {
  (service().*GetParam().fault_first_call)("hang");
  service().set_text(kAnswerable);
  const auto start = std::chrono::steady_clock::now();
  const CgiResult r = request(bus().environment());
  const auto elapsed = std::chrono::steady_clock::now() - start;
  expect_no_answer(r);
  EXPECT_EQ(service().reads(), GetParam().reads_by_first_call);  // nothing after it
  EXPECT_GE(elapsed, std::chrono::milliseconds(4900));
  EXPECT_LT(elapsed, std::chrono::milliseconds(8000));
}

TEST_P(ImageControlFailure, BusWithoutTheServiceEndsTheRunWithoutAnswer) {
  PrivateBus empty;
  expect_no_answer(request(empty.environment()));
}

TEST_P(ImageControlFailure, NoBusIsAnswered) {
  const CgiResult r = request({{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
  expect_response(r, Family::Temperature,
                  general_error(Family::Temperature, 10, "Could not get dbus connection."), 1);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, ImageControlFailure, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
