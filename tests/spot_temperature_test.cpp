// temp_getspottemperature end to end, against a stand-in image-control
// service on a private bus.
#include <gtest/gtest.h>

#include <chrono>

#include "cgi_run.h"
#include "frontend/request_lock.h"
#include "image_control_fixture.h"

using namespace cgi_test;

namespace {

std::string reading(const std::string &temperature) {
  return success(Family::Temperature,
                 "<Success><GetSpotTemperatureSuccess><SpotTemperature>" + temperature +
                     "</SpotTemperature></GetSpotTemperatureSuccess></Success>");
}

const std::string kMatch = "1:21.5,19.0,24.0;E:X:23.4,(120,80)";
const std::string kNotFound =
    general_error(Family::Temperature, 10, "Could not get spot temperature.");

class SpotTemperature : public ImageControlTest {
 protected:
  CgiResult answer(const std::string &query) {
    return checked_run("temp_getspottemperature", query);
  }
};

TEST_F(SpotTemperature, AsksForThePointAndReportsItsReading) {
  const struct Row {
    int line;
    std::string query;
    std::string request;  // what the service is sent
    std::string text;     // what it then answers
    std::string temperature;
  } rows[] = {
      {__LINE__, "coordinates=120,80", "X:(120,80),E:95", kMatch, "23.4"},
      {__LINE__, "coordinates=120,80&emissivity=0.5", "X:(120,80),E:50", kMatch, "23.4"},
      {__LINE__, "coordinates=120,80&schemaversion=1", "X:(120,80),E:95", kMatch, "23.4"},
      {__LINE__, "coordinates=-5,-7", "X:(-5,-7),E:95", "E:X:-3.5,(-5,-7)", "-3.5"},
      // The whole 32-bit range is written and compared.
      {__LINE__, "coordinates=-2147483648,2147483647", "X:(-2147483648,2147483647),E:95",
       "E:X:30.1,(-2147483648,2147483647)", "30.1"},
      // A one-character temperature field reports an empty temperature.
      {__LINE__, "coordinates=120,80", "X:(120,80),E:95", "E:X:,(120,80)", ""},
      // Only the first "X" entry is looked at; what follows its ")" is not.
      {__LINE__, "coordinates=120,80", "X:(120,80),E:95", "E:X:23.4,(120,80),X:1.0,(1,1)",
       "23.4"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    service().reset();
    service().set_text(row.text);
    const CgiResult r = answer(row.query);
    EXPECT_EQ(service().spot(), row.request);
    EXPECT_EQ(r.out, reading(row.temperature));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(service().reads(), 1);
  }
}

// Each text is answered first and the matching one second: a text that
// matched by mistake would be reported after one read.
TEST_F(SpotTemperature, TextsWithoutAWholeEntryForThePointDoNotMatch) {
  const struct Row {
    int line;
    std::string coordinates;
    std::string text;
  } rows[] = {
      {__LINE__, "120,80", "E:X:23.4,(121,80)"},
      {__LINE__, "120,80", "E:X:23.4,(120,81)"},
      {__LINE__, "120,80", "E:X:23.4,(0120,80)"},  // texts are compared, not numbers
      {__LINE__, "120,80", "E:X:23.4,(120,+80)"},
      {__LINE__, "120,80", "E:X:23.4,120,80)"},     // the x field's first character is dropped
      {__LINE__, "120,80", "E:23.4,(120,80)"},      // no X
      {__LINE__, "120,80", "X:23.4,(120,80)"},      // no text before the X
      {__LINE__, "120,80", "E:X:23.4(120,80)"},     // no comma after the temperature
      {__LINE__, "120,80", "E:X:23.4,(120 80)"},    // no comma between x and y
      {__LINE__, "120,80", "E:X:23.4,(120,80"},     // no ")"
      {__LINE__, "120,8", "E:X:23.4,(120,8"},       // a y field that may be a cut 80
      {__LINE__, "120,80", ""},
      {__LINE__, "120,80", "E"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    service().reset();
    const std::string match = "E:X:19.9,(" + row.coordinates + ")";
    service().set_texts({row.text, match});
    const CgiResult r = answer("coordinates=" + row.coordinates);
    EXPECT_EQ(r.out, reading("19.9"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(service().reads(), 2);
  }
}

// The reading is the temperature field from its second character on, which
// may be more than one byte; markup in it is escaped.
TEST_F(SpotTemperature, ReadingIsCharacterDataFromTheSecondCharacter) {
  const struct Row {
    int line;
    std::string text;
    std::string reading;  // as the body carries it
  } rows[] = {
      {__LINE__, "E:X\xc2\xb0" "23.4,(120,80)", "23.4"},  // not "\xb0" "23.4"
      {__LINE__, "E:X\xe2\x82\xac" "23.4,(120,80)", "23.4"},
      {__LINE__, "E:X\xf0\x9f\x94\xa5" "23.4,(120,80)", "23.4"},
      {__LINE__, "E:X:23.4\xc2\xb0" "C,(120,80)", "23.4\xc2\xb0" "C"},
      // The x field's first character is skipped whole as well.
      {__LINE__, "E:X:23.4,\xc2\xab" "120,80)", "23.4"},
      {__LINE__, "E:X:<Evil/>,(120,80)", "&lt;Evil/&gt;"},
      {__LINE__, "E:X:1&2]]>,(120,80)", "1&amp;2]]&gt;"},
      {__LINE__, "E:X:&lt;,(120,80)", "&amp;lt;"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    service().reset();
    service().set_text(row.text);
    const CgiResult r = answer("coordinates=120,80");
    EXPECT_EQ(r.out, reading(row.reading));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(service().reads(), 1);
  }
}

// A text with bytes a document cannot carry cannot be read: that poll has no
// reading, and the next readable one is reported.
TEST_F(SpotTemperature, BytesXmlCannotCarryMakeAPollWithoutReading) {
  const std::string texts[] = {
      "E:X:2\x01" "3.4,(120,80)",
      "E:X:23.4\x1b,(120,80)",
      "\x08" "E:X:23.4,(120,80)",  // anywhere in the text
      "E:X:23.4,(120,80)\x7f\x0b",
      "E:X:\xef\xbf\xbf,(120,80)",  // U+FFFF
  };
  for (const std::string &text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    service().reset();
    service().set_texts({text, "E:X:19.9,(120,80)"});
    const CgiResult r = answer("coordinates=120,80");
    EXPECT_EQ(r.out, reading("19.9"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(service().reads(), 2);
  }
}

TEST_F(SpotTemperature, LongestTemperatureIsReportedWhole) {
  // Past the 146 characters a 256-byte body would leave it.
  const std::string prefix = "E:X:";
  const std::string suffix = ",(120,80)";
  const std::string temperature(255 - prefix.size() - suffix.size(), '9');
  service().set_text(prefix + temperature + suffix);
  CgiResult r = answer("coordinates=120,80");
  EXPECT_EQ(r.out, reading(temperature));
  EXPECT_EQ(r.status, 0);

  // The same with every character escaped to five.
  std::string escaped;
  for (size_t i = 0; i < temperature.size(); ++i) escaped += "&amp;";
  service().set_text(prefix + std::string(temperature.size(), '&') + suffix);
  r = answer("coordinates=120,80");
  EXPECT_EQ(r.out, reading(escaped));
  EXPECT_EQ(r.status, 0);
}

TEST_F(SpotTemperature, ReadingFirstThereAtTheHundredthReadIsReported) {
  std::vector<std::string> texts(99, "1:21.5,19.0,24.0;E");
  texts.push_back(kMatch);
  service().set_texts(texts);
  const CgiResult r = answer("coordinates=120,80");
  EXPECT_EQ(r.out, reading("23.4"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(service().reads(), 100);
}

TEST_F(SpotTemperature, NoReadingInAHundredReadsIsAnswered) {
  service().set_text("1:21.5,19.0,24.0;E:X:23.4,(120,81)");
  const auto start = std::chrono::steady_clock::now();
  const CgiResult r = answer("coordinates=120,80");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(r.out, kNotFound);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(service().reads(), 100);
}

// The faults of this program's own calls: its write, and a read after the
// first (what both image-control programs share: image_control_failure_test).
TEST_F(SpotTemperature, ServiceFaultsEndTheRunWithoutAnswer) {
  const struct Row {
    int line;
    std::string set_fault;
    std::string get_fault;
    std::vector<std::string> texts;
    long reads;
  } rows[] = {
      {__LINE__, "fail", "", {kMatch}, 0},
      // Longer than the client holds: a failed read, in whichever poll.
      {__LINE__, "", "", {"E", "E:X:23.4,(120,80)" + std::string(240, ' ')}, 2},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    service().reset();
    service().set_set_fault(row.set_fault);
    service().set_get_fault(row.get_fault);
    service().set_texts(row.texts);
    const CgiResult r = answer("coordinates=120,80");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(service().reads(), row.reads);
  }
}

// Spot requests take turns through the spot lock; one that cannot take it
// within 10 s asks the service nothing and answers that it got no reading.
// A missing lock folder is answered the same way, at once.
TEST_F(SpotTemperature, BusySpotLockIsGivenUpAfterTenSeconds) {
  struct Row {
    int line;
    bool folder;  // the lock folder exists (and the test holds the lock)
    std::chrono::milliseconds at_least, below;
  } rows[] = {
      {__LINE__, true, std::chrono::milliseconds(9500), std::chrono::milliseconds(20000)},
      {__LINE__, false, std::chrono::milliseconds(0), std::chrono::milliseconds(3000)},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    service().reset();
    service().set_text(kMatch);
    Environment env = bus().environment();
    if (!row.folder) env["THERMAL_LOCK_DIR"] = bus().lock_folder() + "/missing";
    setenv("THERMAL_LOCK_DIR", bus().lock_folder().c_str(), 1);
    const int32_t lock =
        row.folder ? take_request_lock(kSpotTemperatureLock, RequestLockMode::Exclusive, 0) : -1;
    unsetenv("THERMAL_LOCK_DIR");
    EXPECT_EQ(lock >= 0, row.folder);
    const auto start = std::chrono::steady_clock::now();
    const CgiResult r = run_get("temp_getspottemperature", "coordinates=120,80", env);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    release_request_lock(lock);
    expect_response(r, Family::Temperature, kNotFound, 1);
    EXPECT_EQ(service().spot(), "");
    EXPECT_EQ(service().reads(), 0);
    EXPECT_GE(elapsed, row.at_least);
    EXPECT_LT(elapsed, row.below);
  }
}

TEST_F(SpotTemperature, BadRequestIsAnsweredBeforeTheServiceIsAsked) {
  const CgiResult r = answer("emissivity=0.95");
  EXPECT_EQ(r.out, general_error(Family::Temperature, 10, "No coordinates specified."));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(service().spot(), "");
  EXPECT_EQ(service().reads(), 0);
}

}  // namespace
