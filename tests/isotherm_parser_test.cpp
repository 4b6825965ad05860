// The isotherm request parser, fed through libquillet, for every request type.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cgi_run.h"
#include "parser_fixture.h"

using namespace cgi_test;

namespace {

using IsothermParser = ParserTest<IsothermRequest>;

// Every request type, 0 to 3, parses each row twice: once bare and once with the parameters that
// type needs. An accepted version is checked only on the full parse, because a bare set request
// still fails on its missing parameters. A refused version must give the same answer both times,
// which shows it is judged before any other parameter.
TEST_F(IsothermParser, SchemaVersionInEveryType) {
  struct Row {
    int line;
    std::string query;
    int code;
    const char *description;
  } rows[] = {
      {__LINE__, "", 0, ""},
      {__LINE__, "schemaversion=%20%201", 0, ""},
      {__LINE__, "schemaversion=1.7", 0, ""},
      {__LINE__, "schemaversion=2", 40, "Illegal schemaversion."},
      {__LINE__, "schemaversion=-1", 40, "Illegal schemaversion."},
      {__LINE__, "schemaversion=abc", 10, "Error parsing schemaversion."},
  };
  // The minimum valid parameters for each type index; indices 1 and 3 need none, so their bare and
  // full queries differ only by a trailing "&".
  const char *valid[] = {"mode=enabled", "", "upper=3&middle=2&lower=1", ""};
  for (uint32_t type = 0; type <= 3; ++type) {
    for (const Row &row : rows) {
      SCOPED_TRACE(row.line);
      SCOPED_TRACE(type);
      // A bad version is answered before the missing parameters of a type.
      const Parsed bare = parse(type, row.query);
      const Parsed full = parse(type, row.query + "&" + valid[type]);
      if (row.code == 0) {
        expect_ok(full);
        // An empty query, padded spaces and "1.7" all yield 1.0, so the major version is what
        // counts and its absence means 1.0.
        EXPECT_EQ(full.request.schema_version, 1.0f);
      } else {
        expect_error(bare, row.code, row.description);
        expect_error(full, row.code, row.description);
      }
    }
  }
}

TEST_F(IsothermParser, Mode) {
  struct Row {
    int line;
    std::string query;
    // -1 marks a refused row; otherwise 1 or 0 is the expected value of `enabled`.
    int enabled;  // -1: refused with `failure`
    const char *failure;
  } rows[] = {
      {__LINE__, "mode=enabled", 1, nullptr},
      {__LINE__, "mode=disabled", 0, nullptr},
      {__LINE__, "mode=+++enabled", 1, nullptr},
      {__LINE__, "mode=disabled+now+please", 0, nullptr},  // the first word counts
      {__LINE__, "mode=Enabled", -1, "Error parsing mode."},
      {__LINE__, "mode=on", -1, "Error parsing mode."},
      {__LINE__, "mode=1", -1, "Error parsing mode."},
      {__LINE__, "mode=", -1, "Error parsing mode."},
      {__LINE__, "mode=%20%09", -1, "Error parsing mode."},
      {__LINE__, "mode=enabledenabledenabled", -1, "Error parsing mode."},  // past the field
      {__LINE__, "Mode=enabled", -1, "No mode specified."},
      {__LINE__, "upper=1", -1, "No mode specified."},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    // Every refusal here has code 10. A missing name, including a wrongly cased "Mode", answers
    // "No mode specified."; a present name with a bad value answers "Error parsing mode.".
    const Parsed p = parse(ISO_REQ_SET_MODE, row.query);
    if (row.enabled < 0) {
      expect_error(p, 10, row.failure);
      continue;
    }
    expect_ok(p);
    EXPECT_EQ(p.request.enabled, row.enabled);
    // mode_text is the accepted word itself, so "+++enabled" and "disabled+now+please" store just
    // "enabled" and "disabled".
    EXPECT_STREQ(p.request.mode_text, row.enabled ? "enabled" : "disabled");
  }
}

TEST_F(IsothermParser, Limits) {
  struct Row {
    int line;
    std::string query;
    const char *failure;  // nullptr: accepted
    int32_t upper, middle, lower;
  } rows[] = {
      {__LINE__, "upper=600&middle=0&lower=-40", nullptr, 600, 0, -40},
      {__LINE__, "upper=12abc&middle=-5&lower=+7", nullptr, 12, -5, 7},
      {__LINE__, "upper=10&middle=20&lower=30", nullptr, 10, 20, 30},  // order is checked later
      {__LINE__, "middle=1", "No upper limit specified.", 0, 0, 0},
      {__LINE__, "", "No upper limit specified.", 0, 0, 0},
      {__LINE__, "upper=1&lower=1", "No middle limit specified.", 0, 0, 0},
      {__LINE__, "upper=1&middle=1", "No lower limit specified.", 0, 0, 0},
      {__LINE__, "upper=abc", "Error parsing upper.", 0, 0, 0},
      {__LINE__, "upper=1&middle=", "Error parsing middle.", 0, 0, 0},
      {__LINE__, "upper=1&middle=1&lower=%20", "Error parsing lower.", 0, 0, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    // "&mode=junk" is appended to every row to show the limits type never reads mode. An empty row
    // becomes "&mode=junk" and still reports the missing upper limit.
    const Parsed p = parse(ISO_REQ_SET_LIMITS, row.query + "&mode=junk");
    if (row.failure) {
      expect_error(p, 10, row.failure);
      continue;
    }
    expect_ok(p);
    // Only a leading number is taken, so "12abc" gives 12 and "+7" gives 7.
    EXPECT_EQ(p.request.upper, row.upper);
    EXPECT_EQ(p.request.middle, row.middle);
    EXPECT_EQ(p.request.lower, row.lower);
  }
}

// A limit past the 32-bit range is the nearest bound, which iso_setlimits's
// range check refuses, never a wrapped value that could pass it.
TEST_F(IsothermParser, NumbersOutsideTheIntRangeClampToTheNearestBound) {
  const char *valid[] = {"mode=enabled", "", "upper=3&middle=2&lower=1", ""};
  // Each row pairs an out-of-range text with the bound it must clamp to, and the same text is used
  // for all three limits.
  for (const IntRangeRow &row : kIntRangeRows) {
    SCOPED_TRACE(row.line);
    const std::string text = row.text;
    const Parsed limits =
        parse(ISO_REQ_SET_LIMITS, "upper=" + text + "&middle=" + text + "&lower=" + text);
    expect_ok(limits);
    EXPECT_EQ(limits.request.upper, row.value);
    EXPECT_EQ(limits.request.middle, row.value);
    EXPECT_EQ(limits.request.lower, row.value);

    for (uint32_t type = 0; type <= 3; ++type) {
      SCOPED_TRACE(type);
      const Parsed version = parse(type, "schemaversion=" + text + "&" + valid[type]);
      // A version is accepted only when the text clamps to exactly 1. Any other value, including
      // both bounds, is the illegal version, code 40.
      if (row.value == 1) {
        expect_ok(version);
      } else {
        expect_error(version, 40, "Illegal schemaversion.");
      }
    }
  }
}

TEST_F(IsothermParser, TypesIgnoreOtherParameters) {
  // "middle=" is empty and "lower" has no "=". Neither bothers the get types, while the set types
  // stop at the first parameter they check.
  const char junk[] = "mode=junk&upper=x&middle=&lower";
  expect_ok(parse(ISO_REQ_GET_MODE, junk));
  expect_ok(parse(ISO_REQ_GET_LIMITS, junk));
  expect_error(parse(ISO_REQ_SET_MODE, junk), 10, "Error parsing mode.");
  expect_error(parse(ISO_REQ_SET_LIMITS, junk), 10, "Error parsing upper.");
}

TEST_F(IsothermParser, UnknownTypesReadNothing) {
  // A type past 3 reads no parameters at all, so even an unparsable version is accepted and the
  // version field keeps whatever it held before.
  const Parsed p = parse(4, "schemaversion=abc");
  expect_ok(p);
  expect_version_untouched(p);
}

TEST_F(IsothermParser, FailedCaptureAnswersInIsothermDocument) {
  expect_failed_capture_answered(ISO_REQ_GET_MODE);
}

}  // namespace
