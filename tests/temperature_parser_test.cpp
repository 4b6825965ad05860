// The temperature request parser, fed through libquillet, for every request type.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "cgi_run.h"
#include "parser_fixture.h"

using namespace cgi_test;

namespace {

using TemperatureParser = ParserTest<TemperatureRequest>;

// Code 0 means accepted, 10 means the text is not a number, and 40 means a number other than 1. A
// '+' in the query decodes to a space, which is why "+++1" reads as 1 and a lone "+" is
// unparsable.
TEST_F(TemperatureParser, SchemaVersion) {
  struct Row {
    int line;
    std::string query;
    int code;  // 0: accepted as 1.0
    const char *description;
  } rows[] = {
      {__LINE__, "", 0, ""},
      {__LINE__, "schemaversion=1", 0, ""},
      {__LINE__, "schemaversion=%2B1", 0, ""},
      {__LINE__, "schemaversion=01", 0, ""},
      {__LINE__, "schemaversion=1.7", 0, ""},  // only the integer part counts
      {__LINE__, "schemaversion=1abc", 0, ""},
      {__LINE__, "schemaversion=+++1", 0, ""},  // leading white space is skipped
      {__LINE__, "schemaversion=2", 40, "Illegal schemaversion."},
      {__LINE__, "schemaversion=0", 40, "Illegal schemaversion."},
      {__LINE__, "schemaversion=-1", 40, "Illegal schemaversion."},
      {__LINE__, "schemaversion=abc", 10, "Error parsing schemaversion."},
      {__LINE__, "schemaversion=", 10, "Error parsing schemaversion."},
      {__LINE__, "schemaversion=+", 10, "Error parsing schemaversion."},
      {__LINE__, "schemaversion", 10, "Error parsing schemaversion."},
  };
  // Both types are tried because each reads schemaversion and nothing else, so the same rows must
  // hold for either.
  for (uint32_t type : {TEMP_REQ_ZONE_STATUS, TEMP_REQ_NO_PARAMETERS}) {
    for (const Row &row : rows) {
      SCOPED_TRACE(row.line);
      // The appended id, coordinates and unit are malformed on purpose: the test passes only if
      // these types ignore them and any error comes from schemaversion alone.
      const Parsed p = parse(type, row.query + "&id=x&coordinates=&unit=");
      if (row.code == 0) {
        expect_ok(p);
        // An exact float comparison works here because 1.0 is exactly representable.
        EXPECT_EQ(p.request.schema_version, 1.0f);
      } else {
        expect_error(p, row.code, row.description);
      }
    }
  }
}

TEST_F(TemperatureParser, BadSchemaVersionComesBeforeEverythingElse) {
  // The raw numbers cover the remaining request types. The queries carry no other parameter, so
  // reaching error 10 or 40 rather than a missing-parameter error shows the version is checked
  // first.
  for (uint32_t type : {1u, 3u, 4u, 5u}) {
    SCOPED_TRACE(type);
    expect_error(parse(type, "schemaversion=abc"), 10, "Error parsing schemaversion.");
    expect_error(parse(type, "schemaversion=7"), 40, "Illegal schemaversion.");
  }
}

TEST_F(TemperatureParser, SchemaVersionsRequestReadsNothing) {
  for (uint32_t type : {6u, 7u, 0xFFFFFFFFu}) {  // codes past 6 behave as 6
    SCOPED_TRACE(type);
    // Each parameter here would fail if it were read: a bad version, an empty id and a nan
    // emissivity.
    const Parsed p = parse(type, "schemaversion=abc&id=&emissivity=nan");
    expect_ok(p);
    expect_version_untouched(p);
  }
}

// The percent is the emissivity times 100, truncated. The single-precision 0.53 is slightly below
// 0.53, so its product 52.99… becomes 52. An absent value gives 95, and only 0.5 through 1.0 are
// accepted, so 0.49, 1.01 and 95 are refused.
TEST_F(TemperatureParser, Emissivity) {
  struct Row {
    int line;
    std::string value;  // appended as emissivity=value; "-" for absent
    int percent;        // -1: "Error parsing emissivity."
  } rows[] = {
      {__LINE__, "-", 95},     {__LINE__, "0.5", 50},    {__LINE__, "1.0", 100},
      {__LINE__, "1", 100},    {__LINE__, "0.95", 95},   {__LINE__, "0.999", 99},
      {__LINE__, "5e-1", 50},  {__LINE__, "+0.7x", 70},  {__LINE__, "%200.8", 80},
      {__LINE__, "0.53", 52},  // the single-precision product is truncated
      {__LINE__, "0.59", 58},  {__LINE__, "0.49", -1},   {__LINE__, "1.01", -1},
      {__LINE__, "95", -1},    {__LINE__, "abc", -1},    {__LINE__, "", -1},
      {__LINE__, "+", -1},     {__LINE__, "-0.6", -1},
      {__LINE__, "nan", -1},  // passes neither range comparison; refused by itself
      {__LINE__, "NAN", -1},   {__LINE__, "inf", -1},    {__LINE__, "-inf", -1},
      {__LINE__, "1e999", -1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    // The "-" sentinel drops the parameter entirely, which is how the default of 95 is reached.
    const std::string emissivity = row.value == "-" ? "" : "emissivity=" + row.value + "&";
    // Valid coordinates are supplied so that any error can only come from emissivity.
    const Parsed p = parse(TEMP_REQ_SPOT_TEMPERATURE, emissivity + "coordinates=1,2");
    if (row.percent < 0) {
      expect_error(p, 10, "Error parsing emissivity.");
    } else {
      expect_ok(p);
      EXPECT_EQ(p.request.emissivity_percent, row.percent);
    }
  }
}

// An error in emissivity is answered even though coordinates are missing. Once emissivity is
// valid, the missing coordinates become the error.
TEST_F(TemperatureParser, EmissivityIsReadBeforeCoordinates) {
  expect_error(parse(TEMP_REQ_SPOT_TEMPERATURE, "emissivity=abc"), 10,
               "Error parsing emissivity.");
  expect_error(parse(TEMP_REQ_SPOT_TEMPERATURE, "emissivity=0.9"), 10,
               "No coordinates specified.");
}

// The minimum is written as -2147483647 - 1 because the literal 2147483648 does not fit in an int.
// "10+,20" decodes to "10 ,20", so the first number is not directly followed by the comma.
TEST_F(TemperatureParser, Coordinates) {
  struct Row {
    int line;
    std::string value;
    bool ok;
    int32_t x, y;
  } rows[] = {
      {__LINE__, "10,20", true, 10, 20},
      {__LINE__, "10,+20", true, 10, 20},
      {__LINE__, "10,%2020", true, 10, 20},  // white space before a number
      {__LINE__, "10,20,30", true, 10, 20},  // the rest is ignored
      {__LINE__, "-5,3", true, -5, 3},
      {__LINE__, "-2147483648,2147483647", true, -2147483647 - 1, 2147483647},
      {__LINE__, "10+,20", false, 0, 0},  // white space before the comma
      {__LINE__, "10", false, 0, 0},
      {__LINE__, "10,", false, 0, 0},
      {__LINE__, ",20", false, 0, 0},
      {__LINE__, "", false, 0, 0},
      {__LINE__, "a,b", false, 0, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    // Emissivity is left out here, so each row also checks that the 95 default is filled in.
    const Parsed p = parse(TEMP_REQ_SPOT_TEMPERATURE, "coordinates=" + row.value);
    if (!row.ok) {
      expect_error(p, 10, "Error parsing coordinates.");
      continue;
    }
    expect_ok(p);
    EXPECT_EQ(p.request.x, row.x);
    EXPECT_EQ(p.request.y, row.y);
    EXPECT_EQ(p.request.emissivity_percent, 95);
  }
}

// Only the two exact spellings in each case form are accepted, and the first space-separated word
// is what is compared. "%09%20" decodes to a tab and a space, which leaves no word.
TEST_F(TemperatureParser, Unit) {
  struct Row {
    int line;
    std::string query;
    const char *unit;  // nullptr: refused
  } rows[] = {
      {__LINE__, "unit=Celsius", "Celsius"},
      {__LINE__, "unit=celsius", "celsius"},
      {__LINE__, "unit=Fahrenheit", "Fahrenheit"},
      {__LINE__, "unit=fahrenheit", "fahrenheit"},
      {__LINE__, "unit=++Celsius", "Celsius"},
      {__LINE__, "unit=Fahrenheit+and+more", "Fahrenheit"},  // the first word counts
      {__LINE__, "unit=CELSIUS", nullptr},
      {__LINE__, "unit=C", nullptr},
      {__LINE__, "unit=F", nullptr},
      {__LINE__, "unit=kelvin", nullptr},
      {__LINE__, "unit=", nullptr},
      {__LINE__, "unit=%09%20", nullptr},
      {__LINE__, "unit=Fahrenheitxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", nullptr},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    const Parsed p = parse(TEMP_REQ_TEMPERATURE_SCALE, row.query);
    if (row.unit == nullptr) {
      expect_error(p, 10, "Error parsing unit.");
    } else {
      expect_ok(p);
      EXPECT_STREQ(p.request.unit, row.unit);
    }
  }
  // The parameter name is matched case-sensitively: "Unit" is not "unit", so the unit counts as
  // absent rather than malformed.
  expect_error(parse(TEMP_REQ_TEMPERATURE_SCALE, "Unit=Celsius"), 10, "No unit specified.");
}

// The remove-zone type needs only id. The last row has other parameters but no id, which separates
// "No index specified." from a malformed id.
TEST_F(TemperatureParser, ZoneIndex) {
  struct Row {
    int line;
    std::string query;
    const char *failure;  // nullptr: accepted
    int32_t index;
  } rows[] = {
      {__LINE__, "id=3", nullptr, 3},
      {__LINE__, "id=3abc", nullptr, 3},
      {__LINE__, "id=-1", nullptr, -1},  // the range is the program's business
      {__LINE__, "id=2147483647", nullptr, 2147483647},
      {__LINE__, "id=abc", "Error parsing index.", 0},
      {__LINE__, "id=", "Error parsing index.", 0},
      {__LINE__, "unit=x&coordinates=", "No index specified.", 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    const Parsed p = parse(TEMP_REQ_REMOVE_ZONE, row.query);
    if (row.failure) {
      expect_error(p, 10, row.failure);
    } else {
      expect_ok(p);
      EXPECT_EQ(p.request.index, row.index);
    }
  }
}

// A complete, valid zone definition. The other tests change one parameter at a time through
// zone_with.
const char kZone[] =
    "id=2&emissivity=0.9&name=Furnace&left=10&right=100&top=-5&bottom=80&temperature=350"
    "&temperaturetype=max&delaytime=4&detectiontype=above";

// Emissivity here yields both the truncated percent and the raw float.
TEST_F(TemperatureParser, ZoneDefinitionFillsEveryField) {
  const Parsed p = parse(TEMP_REQ_ZONE_DEFINITION, kZone);
  expect_ok(p);
  const TemperatureRequest &r = p.request;
  EXPECT_EQ(r.index, 2);
  EXPECT_EQ(r.emissivity_percent, 90);
  EXPECT_FLOAT_EQ(r.emissivity, 0.9f);
  EXPECT_STREQ(r.name, "Furnace");
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.right, 100);
  EXPECT_EQ(r.top, -5);
  EXPECT_EQ(r.bottom, 80);
  EXPECT_EQ(r.alarm_temperature, 350);
  EXPECT_STREQ(r.temperature_type, "max");
  EXPECT_EQ(r.alarm_delay, 4);
  EXPECT_STREQ(r.detection_type, "above");
}

// Replaces the value of `param` in kZone (or drops the parameter when value is null).
std::string zone_with(const std::string &param, const char *value) {
  // Wrapping the query in '&' lets the key match only a whole parameter name. For example,
  // "&temperature=" cannot match "&temperaturetype=" because a 't' follows instead of '='. param
  // must be one of kZone's names.
  std::string query = std::string("&") + kZone + "&";
  const std::string key = "&" + param + "=";
  const size_t at = query.find(key);
  // The span runs from the key's '&' up to the next '&', so it covers just one "name=value" pair.
  // zone_with("id", nullptr) gives "&emissivity=0.9&name=…&detectiontype=above&".
  const size_t end = query.find('&', at + 1);
  query.replace(at, end - at, value ? key + value : std::string());
  return query;
}

// For every required parameter, leaving it out gives the "No … specified." text. An empty value or
// white space alone (%20%09 decodes to a space and a tab) gives the "Error parsing …" text.
TEST_F(TemperatureParser, ZoneDefinitionFailures) {
  struct Row {
    int line;
    const char *param;
    const char *missing;
    const char *malformed;
  } rows[] = {
      {__LINE__, "id", "No index specified.", "Error parsing index."},
      {__LINE__, "name", "No name specified.", "Error parsing name."},
      {__LINE__, "left", "No left specified.", "Error parsing left."},
      {__LINE__, "right", "No right specified.", "Error parsing right."},
      {__LINE__, "top", "No top specified.", "Error parsing top."},
      {__LINE__, "bottom", "No bottom specified.", "Error parsing bottom."},
      {__LINE__, "temperature", "No alarmTemp specified.", "Error parsing alarmTemp."},
      {__LINE__, "temperaturetype", "No TemperatureType specified.",
       "Error parsing TemperatureType."},
      {__LINE__, "delaytime", "No alarmDelay specified.", "Error parsing alarmDelay."},
      {__LINE__, "detectiontype", "No alarmType specified.", "Error parsing alarmType."},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    expect_error(parse(TEMP_REQ_ZONE_DEFINITION, zone_with(row.param, nullptr)), 10, row.missing);
    expect_error(parse(TEMP_REQ_ZONE_DEFINITION, zone_with(row.param, "")), 10, row.malformed);
    expect_error(parse(TEMP_REQ_ZONE_DEFINITION, zone_with(row.param, "%20%09")), 10,
                 row.malformed);
  }
  // Parameters are read in order: the earliest failure is the one answered.
  expect_error(parse(TEMP_REQ_ZONE_DEFINITION, "emissivity=2"), 10, "No index specified.");
  // The index is read before emissivity, so the bad emissivity is found only once id is present.
  expect_error(parse(TEMP_REQ_ZONE_DEFINITION, "id=1&emissivity=2"), 10,
               "Error parsing emissivity.");
  // Name is read before left and right, so its absence is answered before their malformed values.
  expect_error(parse(TEMP_REQ_ZONE_DEFINITION, "id=1&left=x&right=y"), 10, "No name specified.");
  // nan is refused in a zone definition just as in a spot request.
  expect_error(parse(TEMP_REQ_ZONE_DEFINITION, zone_with("emissivity", "nan")), 10,
               "Error parsing emissivity.");
}

// Each field gets the longest word it holds, which must come back whole, and then one 'w' more,
// which must be refused without spilling into the bytes after the field.
TEST_F(TemperatureParser, OverLongWordsAreRefusedAndNeverOverflow) {
  struct Row {
    int line;
    const char *param;
    size_t fits;  // the longest word its field holds
    const char *malformed;
    size_t offset, size;  // the field within the request
  } rows[] = {
      {__LINE__, "name", 19, "Error parsing name.", offsetof(TemperatureRequest, name),
       sizeof(TemperatureRequest::name)},
      {__LINE__, "temperaturetype", 9, "Error parsing TemperatureType.",
       offsetof(TemperatureRequest, temperature_type), sizeof(TemperatureRequest::temperature_type)},
      {__LINE__, "detectiontype", 11, "Error parsing alarmType.",
       offsetof(TemperatureRequest, detection_type), sizeof(TemperatureRequest::detection_type)},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    const std::string longest(row.fits, 'w');
    const Parsed fits = parse(TEMP_REQ_ZONE_DEFINITION, zone_with(row.param, longest.c_str()));
    expect_ok(fits);
    // The field is read as a C string from its offset, so this also checks that the stored word is
    // terminated inside the field.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&fits.request) + row.offset), longest);

    const std::string over(row.fits + 1, 'w');
    const Parsed refused = parse(TEMP_REQ_ZONE_DEFINITION, zone_with(row.param, over.c_str()));
    expect_error(refused, 10, row.malformed);
    // Nothing of the word landed past its field.
    const auto *bytes = reinterpret_cast<const unsigned char *>(&refused.request);
    // The loop covers every byte after the field up to the one just past where the whole over-long
    // word would end if it had been copied from the field's start.
    for (size_t i = row.offset + row.size; i <= row.offset + over.size(); ++i) {
      EXPECT_NE(bytes[i], 'w') << "byte " << i;
    }
  }
}

// The zone-status and no-parameter types accept the junk. Each other type stops at the first
// malformed parameter it reads. The spot request reports emissivity, not coordinates, matching its
// read order.
TEST_F(TemperatureParser, TypesReadOnlyTheirOwnParameters) {
  // Malformed parameters that a type does not list are never looked at.
  const char junk[] = "id=x&emissivity=x&coordinates=x&unit=x&name=&left=x";
  expect_ok(parse(TEMP_REQ_ZONE_STATUS, junk));
  expect_ok(parse(TEMP_REQ_NO_PARAMETERS, junk));
  expect_error(parse(TEMP_REQ_REMOVE_ZONE, junk), 10, "Error parsing index.");
  expect_error(parse(TEMP_REQ_TEMPERATURE_SCALE, junk), 10, "Error parsing unit.");
  expect_error(parse(TEMP_REQ_SPOT_TEMPERATURE, junk), 10, "Error parsing emissivity.");
}

// Every "%d" parameter: a number past the 32-bit range is the nearest bound,
// so that the program's range checks refuse it rather than see a wrapped one.
TEST_F(TemperatureParser, NumbersOutsideTheIntRangeClampToTheNearestBound) {
  // Pointers to members let one loop check each int field of a zone definition.
  const struct Field {
    const char *param;
    int32_t TemperatureRequest::*field;
  } zone_fields[] = {
      {"id", &TemperatureRequest::index},
      {"left", &TemperatureRequest::left},
      {"right", &TemperatureRequest::right},
      {"top", &TemperatureRequest::top},
      {"bottom", &TemperatureRequest::bottom},
      {"temperature", &TemperatureRequest::alarm_temperature},
      {"delaytime", &TemperatureRequest::alarm_delay},
  };
  // Each row pairs a number's text with the int32 value it must be read as.
  for (const IntRangeRow &row : kIntRangeRows) {
    SCOPED_TRACE(row.line);
    const std::string text = row.text;

    // The schema version is that same number: only 1 is a version.
    const Parsed version = parse(TEMP_REQ_ZONE_STATUS, "schemaversion=" + text);
    // A clamped value such as 2147483647 is not 1, so it is refused as an illegal version instead
    // of being accepted after wrapping.
    if (row.value == 1) {
      expect_ok(version);
      EXPECT_EQ(version.request.schema_version, 1.0f);
    } else {
      expect_error(version, 40, "Illegal schemaversion.");
    }

    // The parser does no range check on id, so the clamped value comes back unchanged.
    const Parsed id = parse(TEMP_REQ_REMOVE_ZONE, "id=" + text);
    expect_ok(id);
    EXPECT_EQ(id.request.index, row.value);

    // The three layouts put the number in both coordinates, only in x, or only in y.
    for (const std::string &coordinates : {text + "," + text, text + ",7", "7," + text}) {
      SCOPED_TRACE(coordinates);
      // Trailing text after the first number leaves no comma to find.
      if (!isdigit(static_cast<unsigned char>(text.back())) && !coordinates.starts_with("7,")) {
        continue;
      }
      const Parsed spot = parse(TEMP_REQ_SPOT_TEMPERATURE, "coordinates=" + coordinates);
      expect_ok(spot);
      EXPECT_EQ(spot.request.x, coordinates.starts_with("7,") ? 7 : row.value);
      EXPECT_EQ(spot.request.y, coordinates.ends_with(",7") ? 7 : row.value);
    }

    for (const Field &f : zone_fields) {
      SCOPED_TRACE(f.param);
      // Only one int field is replaced at a time. The rest of kZone stays valid, so the parse must
      // succeed and only that field carries the clamped value.
      const Parsed zone = parse(TEMP_REQ_ZONE_DEFINITION, zone_with(f.param, row.text));
      expect_ok(zone);
      EXPECT_EQ(zone.request.*f.field, row.value);
    }
  }
}

TEST_F(TemperatureParser, FailedCaptureNeverReleases) {
  // The zone-status type stands in for the fixture's shared check.
  expect_failed_capture_answered(TEMP_REQ_ZONE_STATUS);
}

}  // namespace
