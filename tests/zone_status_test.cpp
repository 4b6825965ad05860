// temp_getzonestatus end to end, against a stand-in image-control service on
// a private bus. Failed exchanges with the service: image_control_failure_test.
#include <gtest/gtest.h>

#include "cgi_run.h"
#include "image_control_fixture.h"

using namespace cgi_test;

namespace {

std::string zone(const std::string &id, const std::string &average, const std::string &minimum,
                 const std::string &maximum, bool triggered) {
  return "<AlarmZone><ZoneId>" + id + "</ZoneId><AverageTemperature>" + average +
         "</AverageTemperature><MinimumTemperature>" + minimum +
         "</MinimumTemperature><MaximumTemperature>" + maximum +
         "</MaximumTemperature><Triggered>" + (triggered ? "Yes" : "No") +
         "</Triggered></AlarmZone>";
}

std::string zones(const std::string &elements) {
  return success(Family::Temperature,
                 "<Success><GetZoneStatusSuccess>" + elements + "</GetZoneStatusSuccess></Success>");
}

const std::string kExample = "1:21.5,19.0,24.0;A:2:20.0,18.5,22.0;E";
const std::string kExampleZones =
    zone("1", "21.5", "19.0", "24.0", true) + zone("2", "20.0", "18.5", "22.0", false);

class ZoneStatus : public ImageControlTest {
 protected:
  // Runs the program on `value` and checks what every answer must hold.
  CgiResult answer(const std::string &value, const std::string &query = "") {
    service().set_text(value);
    return checked_run("temp_getzonestatus", query);
  }
};

TEST_F(ZoneStatus, ReportsEveryZoneAsTheServiceWroteIt) {
  const struct Row {
    int line;
    std::string value;
    std::string elements;
  } rows[] = {
      {__LINE__, kExample, kExampleZones},
      // A maximum ended by "," instead of ";" reads the same.
      {__LINE__, "1:21.5,19.0,24.0,A:2:20.0,18.5,22.0,E", kExampleZones},
      {__LINE__, "1:21.5,19.0,24.0;B:2:20.0,18.5,22.0;I:E",
       zone("1", "21.5", "19.0", "24.0", true) + zone("2", "20.0", "18.5", "22.0", true)},
      // Not a status letter: the token is the next zone's identifier.
      {__LINE__, "1:21.5,19.0,24.0;a:20.0,18.5,22.0;E",
       zone("1", "21.5", "19.0", "24.0", false) + zone("a", "20.0", "18.5", "22.0", false)},
      {__LINE__, "1:21.5,19.0,24.0;AB:20.0,18.5,22.0;E",
       zone("1", "21.5", "19.0", "24.0", false) + zone("AB", "20.0", "18.5", "22.0", false)},
      // Texts are passed on, never converted.
      {__LINE__, "07:-3.5,-10.25,+0;E", zone("07", "-3.5", "-10.25", "+0", false)},
      // Runs of a field's own end characters are skipped, as strtok skips
      // them; another separator is part of the field.
      {__LINE__, "::1:21.5,,19.0,24.0;;A::E", zone("1", "21.5", "19.0", "24.0", true)},
      {__LINE__, "1::21.5,19.0,24.0;E", zone("1", ":21.5", "19.0", "24.0", false)},
      // Nothing after the end marker is read: here the spot entry.
      {__LINE__, "1:21.5,19.0,24.0;E:X:23.4,(120,80)", zone("1", "21.5", "19.0", "24.0", false)},
      {__LINE__, "1:21.5,19.0,24.0;E:7:1,2,3;E", zone("1", "21.5", "19.0", "24.0", false)},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    const CgiResult r = answer(row.value);
    EXPECT_EQ(r.out, zones(row.elements));
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_EQ(service().reads(), static_cast<long>(std::size(rows)));
}

// Markup in the service's fields stays character data: escaped, the
// document well-formed and valid, every zone as the service wrote it.
TEST_F(ZoneStatus, MarkupInFieldsIsEscaped) {
  const struct Row {
    int line;
    std::string value;
    std::string elements;
  } rows[] = {
      {__LINE__, "<b>:1&2,]]>,</MaximumTemperature><Evil/>;E",
       zone("&lt;b&gt;", "1&amp;2", "]]&gt;", "&lt;/MaximumTemperature&gt;&lt;Evil/&gt;", false)},
      {__LINE__, "&amp;:\"'x,%s%n,&#0;;A:E",
       zone("&amp;amp;", "\"'x", "%s%n", "&amp;#0", true)},
      // Characters beyond ASCII, and the control characters XML allows.
      {__LINE__, "Z\xc2\xb0:20.5\xc2\xb0,\t18\r,\xf0\x9f\x94\xa5;E",
       zone("Z\xc2\xb0", "20.5\xc2\xb0", "\t18\r", "\xf0\x9f\x94\xa5", false)},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    const CgiResult r = answer(row.value);
    EXPECT_EQ(r.out, zones(row.elements));
    EXPECT_EQ(r.status, 0);
  }
}

// A value with bytes a document cannot carry is one the program cannot read,
// answered as a value cut short is, wherever the bytes are.
TEST_F(ZoneStatus, BytesXmlCannotCarryMakeTheValueUnreadable) {
  const std::string values[] = {
      "\x01:21.5,19.0,24.0;E",
      "1:21.5\x1b[31m,19.0,24.0;E",
      "1:21.5,19.0,24.0\x7f\x08;E",
      "1:21.5,19.0,24.0;E:X:2\x0c" "3.4,(120,80)",  // even after the end marker
      "1:21.5,19.0,\xef\xbf\xbe;E",             // U+FFFE
  };
  for (const std::string &value : values) {
    SCOPED_TRACE(testing::PrintToString(value));
    const CgiResult r = answer(value);
    EXPECT_EQ(r.out, general_error(Family::Temperature, 10, "Error"));
    EXPECT_EQ(r.status, 1);
  }
}

TEST_F(ZoneStatus, StatesTheNegotiatedVersion) {
  const CgiResult r = answer(kExample, "schemaversion=1");
  EXPECT_EQ(r.out, zones(kExampleZones));
  EXPECT_EQ(r.status, 0);
}

TEST_F(ZoneStatus, EmptyListIsAnErrorThatEndsWell) {
  const CgiResult r = answer("E");
  EXPECT_EQ(r.out, general_error(Family::Temperature, 10, "Error"));
  EXPECT_EQ(r.status, 0);
}

// A value cut short (no end marker, or a record without all its fields)
// would make us report a list, or a temperature, the service never gave.
TEST_F(ZoneStatus, IncompleteValueIsRefused) {
  const struct Row {
    int line;
    std::string value;
  } rows[] = {
      {__LINE__, ""},
      {__LINE__, ":::"},
      {__LINE__, "1"},
      {__LINE__, "1:21.5"},
      {__LINE__, "1:21.5,19.0"},
      {__LINE__, "1:21.5,19.0,24.0"},   // untriggered, then nothing
      {__LINE__, "1:21.5,19.0,24.0;"},
      {__LINE__, "1:21.5,19.0,24.0;A"},  // triggered, then no identifier
      {__LINE__, "1:21.5,19.0,24.0;A:"},
      {__LINE__, "1:21.5,19.0,24.0;A:2:20.0,18.5,22"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    const CgiResult r = answer(row.value);
    EXPECT_EQ(r.out, general_error(Family::Temperature, 10, "Error"));
    EXPECT_EQ(r.status, 1);
  }
}

TEST_F(ZoneStatus, LongestValuesAreReportedWhole) {
  // One zone whose average takes every character a 255-character value leaves.
  const std::string prefix = "1:";
  const std::string suffix = ",2,3;E";
  const std::string average(255 - prefix.size() - suffix.size(), '7');
  const std::string longest = prefix + average + suffix;
  ASSERT_EQ(longest.size(), 255u);
  CgiResult r = answer(longest);
  EXPECT_EQ(r.out, zones(zone("1", average, "2", "3", false)));
  EXPECT_EQ(r.status, 0);

  // The same with every character of it escaped to five.
  const std::string ampersands(average.size(), '&');
  std::string escaped;
  for (size_t i = 0; i < ampersands.size(); ++i) escaped += "&amp;";
  r = answer(prefix + ampersands + suffix);
  EXPECT_EQ(r.out, zones(zone("1", escaped, "2", "3", false)));
  EXPECT_EQ(r.status, 0);

  // 31 zones, as many as 255 characters can list: past 2000 bytes of body,
  // and with "&" fields past the 6179 bytes the plain ones take.
  for (const char *field : {"1", "&"}) {
    SCOPED_TRACE(field);
    const std::string shown = field[0] == '&' ? "&amp;" : field;
    std::string many, elements;
    for (int i = 0; i < 31; ++i) {
      const std::string id(1, static_cast<char>('a' + i % 26));
      const bool triggered = i % 10 == 1;  // a status takes two characters more
      many += id + ":" + field + "," + field + "," + field + ";" + (triggered ? "A:" : "");
      elements += zone(id, shown, shown, shown, triggered);
    }
    many += "E";
    ASSERT_LE(many.size(), 255u);
    r = answer(many);
    EXPECT_EQ(r.out, zones(elements));
    EXPECT_GT(r.out.size(), 6000u);
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(ZoneStatus, BadRequestIsAnsweredBeforeTheBusIsUsed) {
  const CgiResult r = run_get("temp_getzonestatus", "schemaversion=2",
                              {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
  EXPECT_EQ(r.out, general_error(Family::Temperature, 40, "Illegal schemaversion."));
  EXPECT_EQ(r.status, 1);
}

}  // namespace
