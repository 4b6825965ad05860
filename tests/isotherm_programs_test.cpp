// iso_setlimits, iso_getlimits, iso_setmode and iso_getmode end to end, each
// run as a web server runs it, against a real parameter store in a temporary
// folder.
#include <gtest/gtest.h>

#include <string>

#include "cgi_run.h"
#include "temp_store.h"

using namespace cgi_test;

namespace {

const std::string kScale = "root.ImageSource.I0.Sensor.IrAlarm.TemperatureScale";
const std::string kIsotherm = "root.ImageSource.I0.Sensor.IrIsotherm";
const std::string kHigh = kIsotherm + ".HighLevel";
const std::string kMid = kIsotherm + ".MidLevel";
const std::string kLow = kIsotherm + ".LowLevel";
const std::string kEnabled = kIsotherm + ".IsothermEnabled";

const std::string kGeneralSuccess = success(Family::Isotherm, "<GeneralSuccess/>");
const std::string kEnabledBody = success(
    Family::Isotherm, "<Success><GetModeSuccess><Mode>enabled</Mode></GetModeSuccess></Success>");
const std::string kDisabledBody = success(
    Family::Isotherm, "<Success><GetModeSuccess><Mode>disabled</Mode></GetModeSuccess></Success>");

std::string limits_body(const std::string &upper, const std::string &middle,
                        const std::string &lower) {
  return success(Family::Isotherm, "<Success><GetLimitsSuccess><Upper>" + upper +
                                       "</Upper><Middle>" + middle + "</Middle><Lower>" + lower +
                                       "</Lower></GetLimitsSuccess></Success>");
}

std::string error10(const std::string &description) {
  return general_error(Family::Isotherm, 10, description);
}

// What every checked response must be: exactly `expected`, with the given exit
// status, nothing on standard error, and valid against Isotherm1.xsd.
void expect_response(const CgiResult &r, const std::string &expected, int status) {
  cgi_test::expect_response(r, Family::Isotherm, expected, status);
}

// A store adjusted through tresselctl; init() makes it as the camera has it.
class IsothermStore : public TempStore {
 public:
  void set(const std::string &name, const std::string &value) const {
    const CgiResult r = ctl({"set", name, value});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
  }
  void lock(const std::string &name) const {
    const CgiResult r = ctl({"lock", name});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
  }
  // Removes a whole group, so that reading its members fails.
  void remove_group(const std::string &group) const {
    const CgiResult r = ctl({"delete-group", group});
    EXPECT_EQ(r.status, 0) << group << ": " << r.err;
  }
  // Earlier limits, so that a refused request can be seen to leave them.
  void set_limits(const std::string &high, const std::string &mid, const std::string &low) const {
    set(kHigh, high);
    set(kMid, mid);
    set(kLow, low);
  }
  void expect_limits(const std::string &high, const std::string &mid,
                     const std::string &low) const {
    EXPECT_EQ(get(kHigh), high);
    EXPECT_EQ(get(kMid), mid);
    EXPECT_EQ(get(kLow), low);
  }
  CgiResult request(const std::string &program, const std::string &query) const {
    return run_get(program, query, env());
  }
};

// Each case runs with a store of its own, made by `tresselctl init` before it
// starts; a table that needs a fresh store per row makes its own.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(store.init()) << store.dump(); }
  IsothermStore store;
};
using SetLimits = StoreTest;
using GetLimits = StoreTest;
using SetMode = StoreTest;
using GetMode = StoreTest;
using AllPrograms = StoreTest;

// Every spelling of major version 1 selects 1.0.
const char *const kVersionOneSpellings[] = {"1", "01", "%2B1", "1.7", "1abc", "%20%201"};

// ---- iso_setlimits

// The scale decides the largest upper limit; the order and the lower bound
// hold in every scale. A refused request leaves the earlier limits in place.
TEST_F(SetLimits, StoresOnlyOrderedLimitsWithinTheScalesRange) {
  struct Row {
    int line;
    const char *scale;  // nullptr: the store has no scale parameter
    std::string query;
    std::string answer;  // the description, or empty for success
    std::string high, mid, low;  // stored afterwards
  } rows[] = {
      {__LINE__, "Celsius", "upper=600&middle=0&lower=-40", "", "600", "0", "-40"},
      {__LINE__, "Celsius", "upper=601&middle=0&lower=-40", "Invalid request.", "9", "8", "7"},
      {__LINE__, "Fahrenheit", "upper=601&middle=0&lower=-40", "", "601", "0", "-40"},
      {__LINE__, "Fahrenheit", "upper=1112&middle=0&lower=-40", "", "1112", "0", "-40"},
      {__LINE__, "Fahrenheit", "upper=1113&middle=0&lower=-40", "Invalid request.", "9", "8", "7"},
      // Only the exact text "Fahrenheit" selects the larger bound.
      {__LINE__, "fahrenheit", "upper=601&middle=0&lower=-40", "Invalid request.", "9", "8", "7"},
      {__LINE__, "Fahrenheit ", "upper=601&middle=0&lower=-40", "Invalid request.", "9", "8", "7"},
      {__LINE__, "Fahrenheit2", "upper=601&middle=0&lower=-40", "Invalid request.", "9", "8", "7"},
      {__LINE__, "", "upper=601&middle=0&lower=-40", "Invalid request.", "9", "8", "7"},
      {__LINE__, "", "upper=600&middle=0&lower=-40", "", "600", "0", "-40"},
      {__LINE__, "Celsius", "upper=600&middle=0&lower=-41", "Invalid request.", "9", "8", "7"},
      {__LINE__, "Fahrenheit", "upper=600&middle=0&lower=-41", "Invalid request.", "9", "8", "7"},
      {__LINE__, "Fahrenheit", "upper=600&middle=0&lower=-40", "", "600", "0", "-40"},
      // The order is strict: equal neighbours are refused.
      {__LINE__, "Celsius", "upper=20&middle=20&lower=10", "Invalid request.", "9", "8", "7"},
      {__LINE__, "Celsius", "upper=20&middle=10&lower=10", "Invalid request.", "9", "8", "7"},
      {__LINE__, "Celsius", "upper=10&middle=20&lower=30", "Invalid request.", "9", "8", "7"},
      {__LINE__, "Celsius", "upper=30&middle=10&lower=20", "Invalid request.", "9", "8", "7"},
      {__LINE__, "Celsius", "upper=-38&middle=-39&lower=-40", "", "-38", "-39", "-40"},
      // The order is checked before the store is read.
      {__LINE__, nullptr, "upper=10&middle=20&lower=30", "Invalid request.", "9", "8", "7"},
      {__LINE__, nullptr, "upper=10&middle=10&lower=0", "Invalid request.", "9", "8", "7"},
      {__LINE__, nullptr, "upper=30&middle=20&lower=10", "Could not process request.", "9", "8",
       "7"},
      // Four-digit limits are stored in full.
      {__LINE__, "Fahrenheit", "upper=1111&middle=1050&lower=1000", "", "1111", "1050", "1000"},
      // Stored as "%d" prints them, whatever the client's spelling.
      {__LINE__, "Celsius", "upper=%2B0600&middle=%20%2007&lower=-040abc", "", "600", "7", "-40"},
      // Extreme values are compared, not wrapped.
      {__LINE__, "Celsius", "upper=2147483647&middle=0&lower=-40", "Invalid request.", "9", "8",
       "7"},
      {__LINE__, "Celsius", "upper=600&middle=0&lower=-2147483648", "Invalid request.", "9", "8",
       "7"},
      // Past the 32-bit range a limit is the nearest bound, never wrapped onto
      // a valid one (4294967896 would be 600, -4294967256 would be 40).
      {__LINE__, "Celsius", "upper=4294967896&middle=0&lower=-40", "Invalid request.", "9", "8",
       "7"},
      {__LINE__, "Celsius", "upper=600&middle=0&lower=-4294967256", "Invalid request.", "9", "8",
       "7"},
      {__LINE__, "Celsius", "upper=600&middle=4294967297&lower=-40", "Invalid request.", "9", "8",
       "7"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    IsothermStore row_store;
    ASSERT_TRUE(row_store.init()) << row_store.dump();
    if (row.scale == nullptr) {
      row_store.remove_group("root.ImageSource.I0.Sensor.IrAlarm");
    } else {
      row_store.set(kScale, row.scale);
    }
    row_store.set_limits("9", "8", "7");
    const CgiResult r = row_store.request("iso_setlimits", row.query);
    if (row.answer.empty()) {
      expect_response(r, kGeneralSuccess, 0);
    } else {
      expect_response(r, error10(row.answer), 1);
    }
    row_store.expect_limits(row.high, row.mid, row.low);
  }
}

// The three writes go in an order that keeps the stored triple ordered after
// each one: outer limits that move outwards first, then the middle, then outer
// limits that move inwards. A read-only limit stops the writes at it; the
// answer names it, the writes before it stay, and what is stored is ordered.
TEST_F(SetLimits, WritesKeepTheStoredTripleOrderedUpToAFailure) {
  struct Row {
    int line;
    std::string old_high, old_mid, old_low;
    std::string query;
    std::string locked;
    std::string answer;
    std::string high, mid, low;
  } rows[] = {
      // Both outer limits widen: upper, lower, middle.
      {__LINE__, "9", "8", "7", "upper=600&middle=0&lower=-40", kHigh,
       "Could not set upper limit.", "9", "8", "7"},
      {__LINE__, "9", "8", "7", "upper=600&middle=0&lower=-40", kLow,
       "Could not set lower limit.", "600", "8", "7"},
      {__LINE__, "9", "8", "7", "upper=600&middle=0&lower=-40", kMid,
       "Could not set middle limit.", "600", "8", "-40"},
      // Both narrow (a move up past the old upper would break 10 < 20 < 30 otherwise):
      // middle, upper, lower.
      {__LINE__, "600", "0", "-40", "upper=30&middle=20&lower=10", kMid,
       "Could not set middle limit.", "600", "0", "-40"},
      {__LINE__, "600", "0", "-40", "upper=30&middle=20&lower=10", kHigh,
       "Could not set upper limit.", "600", "20", "-40"},
      {__LINE__, "600", "0", "-40", "upper=30&middle=20&lower=10", kLow,
       "Could not set lower limit.", "30", "20", "-40"},
      // The whole triple moves up past the old one: upper, middle, lower.
      {__LINE__, "30", "20", "10", "upper=300&middle=200&lower=100", kMid,
       "Could not set middle limit.", "300", "20", "10"},
      {__LINE__, "30", "20", "10", "upper=300&middle=200&lower=100", kLow,
       "Could not set lower limit.", "300", "200", "10"},
      // And down below it: lower, middle, upper.
      {__LINE__, "300", "200", "100", "upper=30&middle=20&lower=10", kHigh,
       "Could not set upper limit.", "300", "20", "10"},
      {__LINE__, "300", "200", "100", "upper=30&middle=20&lower=10", kMid,
       "Could not set middle limit.", "300", "200", "10"},
      // An old triple that is not ordered numbers: upper, middle, lower.
      {__LINE__, "x", "8", "7", "upper=600&middle=0&lower=-40", kMid,
       "Could not set middle limit.", "600", "8", "7"},
      {__LINE__, "9", "80", "7", "upper=600&middle=0&lower=-40", kLow,
       "Could not set lower limit.", "600", "0", "7"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    IsothermStore row_store;
    ASSERT_TRUE(row_store.init()) << row_store.dump();
    row_store.set_limits(row.old_high, row.old_mid, row.old_low);
    row_store.lock(row.locked);
    const CgiResult r = row_store.request("iso_setlimits", row.query);
    expect_response(r, error10(row.answer), 1);
    row_store.expect_limits(row.high, row.mid, row.low);
  }
}

// The parser's answers, in the order it checks; the store stays untouched.
TEST_F(SetLimits, RequestErrorsLeaveTheStoreAlone) {
  struct Row {
    int line;
    std::string query;
    int code;
    std::string answer;
  } rows[] = {
      {__LINE__, "", 10, "No upper limit specified."},
      {__LINE__, "middle=1", 10, "No upper limit specified."},  // upper and lower both missing
      {__LINE__, "upper=abc&middle=1&lower=0", 10, "Error parsing upper."},
      {__LINE__, "upper=&middle=1&lower=0", 10, "Error parsing upper."},
      {__LINE__, "upper=3&lower=0", 10, "No middle limit specified."},
      {__LINE__, "upper=3&middle=%20&lower=0", 10, "Error parsing middle."},
      {__LINE__, "upper=3&middle=1", 10, "No lower limit specified."},
      {__LINE__, "upper=3&middle=1&lower=-", 10, "Error parsing lower."},
      {__LINE__, "upper=x&middle=y&lower=z", 10, "Error parsing upper."},
      // The schema version is settled before any limit is looked at.
      {__LINE__, "schemaversion=abc", 10, "Error parsing schemaversion."},
      {__LINE__, "schemaversion=2", 40, "Illegal schemaversion."},
      {__LINE__, "schemaversion=0&upper=3&middle=1&lower=0", 40, "Illegal schemaversion."},
      {__LINE__, "schemaversion=-1&upper=3&middle=1&lower=0", 40, "Illegal schemaversion."},
      {__LINE__, "upper=3&middle=1&lower=0&x=%zz", 10, "Error parsing request string."},
  };
  store.set_limits("9", "8", "7");
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    const CgiResult r = store.request("iso_setlimits", row.query);
    expect_response(r, general_error(Family::Isotherm, row.code, row.answer), 1);
  }
  store.expect_limits("9", "8", "7");
}

TEST_F(SetLimits, AcceptsVersionOneSpellingsAndIgnoresMode) {
  for (const char *version : kVersionOneSpellings) {
    SCOPED_TRACE(version);
    store.set_limits("9", "8", "7");
    const CgiResult r = store.request("iso_setlimits", std::string("schemaversion=") + version +
                                                           "&mode=%20&upper=30&middle=20&lower=10");
    expect_response(r, kGeneralSuccess, 0);
    store.expect_limits("30", "20", "10");
  }
}

// ---- iso_getlimits

TEST_F(GetLimits, ReadsBackWhatSetLimitsStored) {
  ASSERT_EQ(store.request("iso_setlimits", "upper=600&middle=0&lower=-40").status, 0);
  expect_response(store.request("iso_getlimits", ""), limits_body("600", "0", "-40"), 0);
}

TEST_F(GetLimits, NewStoreAnswersAtOnce) {
  expect_response(store.request("iso_getlimits", ""), limits_body("100", "50", "20"), 0);
}

// Stored texts go into the body as stored, markup escaped, so that whatever
// the store holds the answer is one well-formed document with three limits.
TEST_F(GetLimits, CopiesStoredTextsWithMarkupEscaped) {
  struct Row {
    int line;
    std::string high, mid, low;
    std::string upper, middle, lower;  // as the body carries them
  } rows[] = {
      {__LINE__, "", "", "", "", "", ""},  // empty elements, tags side by side
      {__LINE__, "600", "", "-40", "600", "", "-40"},
      {__LINE__, " 12 ", "abc", "1e3", " 12 ", "abc", "1e3"},  // no trimming, no conversion
      {__LINE__, "%s%n%d", "100%", "%%", "%s%n%d", "100%", "%%"},  // never a format
      {__LINE__, "</Upper><Evil/><Upper>", "1&2", "]]>",
       "&lt;/Upper&gt;&lt;Evil/&gt;&lt;Upper&gt;", "1&amp;2", "]]&gt;"},
      {__LINE__, "<b>", "a&amp;b", "\"'", "&lt;b&gt;", "a&amp;amp;b", "\"'"},
      {__LINE__, "20\xc2\xb0", "\t1\r\n", "\xef\xbf\xbd", "20\xc2\xb0", "\t1\r\n",
       "\xef\xbf\xbd"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    store.set_limits(row.high, row.mid, row.low);
    const CgiResult r = store.request("iso_getlimits", "");
    expect_response(r, limits_body(row.upper, row.middle, row.lower), 0);
  }
}

// A stored text holding bytes that XML cannot carry is answered as a failed
// read: a document with them would be ill-formed, one without them a lie.
TEST_F(GetLimits, StoredTextsADocumentCannotCarryAreAFailedRead) {
  const std::string bad[] = {
      "1\x01",        // a control character
      "\x1b[31m",     // an escape sequence
      "1\x7f\x80",   // a stray continuation byte
      "20\xb0",       // Latin-1, not UTF-8
      "\xc2",         // a cut sequence
      "\xc0\xaf",    // a longer form than needed
      "\xed\xa0\x80",  // a surrogate
      "\xef\xbf\xbf",  // U+FFFF
  };
  for (const std::string &text : bad) {
    SCOPED_TRACE(testing::PrintToString(text));
    for (int position = 0; position < 3; ++position) {
      SCOPED_TRACE(position);
      store.set_limits(position == 0 ? text : "30", position == 1 ? text : "20",
                       position == 2 ? text : "10");
      expect_response(store.request("iso_getlimits", ""), error10("Could not process request."),
                      1);
    }
  }
}

// The body holds 152 characters of stored text, each escaped in the worst
// case; more is refused whole rather than cut into a broken document or a
// wrong limit.
TEST_F(GetLimits, RefusesTextsThatDoNotFitTheBody) {
  struct Row {
    int line;
    size_t high, mid, low;  // lengths of the stored texts
    char fill;
    bool fits;
  } rows[] = {
      {__LINE__, 152, 0, 0, '7', true},
      {__LINE__, 50, 51, 51, '7', true},
      {__LINE__, 0, 0, 152, '7', true},
      {__LINE__, 50, 51, 51, '&', true},  // five bytes each once escaped
      {__LINE__, 0, 0, 152, '<', true},
      {__LINE__, 153, 0, 0, '7', false},
      {__LINE__, 51, 51, 51, '7', false},
      {__LINE__, 0, 1, 152, '7', false},
      {__LINE__, 0, 1, 152, '&', false},
      {__LINE__, 4000, 4000, 4000, '7', false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    const std::string high(row.high, row.fill), mid(row.mid, row.fill), low(row.low, row.fill);
    store.set_limits(high, mid, low);
    const CgiResult r = store.request("iso_getlimits", "");
    if (row.fits) {
      auto esc = [&](const std::string &text) {
        std::string out;
        for (char c : text) out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : std::string(1, c);
        return out;
      };
      expect_response(r, limits_body(esc(high), esc(mid), esc(low)), 0);
    } else {
      expect_response(r, error10("Could not process request."), 1);
    }
  }
}

// A missing parameter is a failed read; no partial body is sent.
TEST_F(GetLimits, FailedReadAnswersWithoutABody) {
  struct Row {
    int line;
    bool high, mid, low;  // which parameters the store holds
  } rows[] = {
      {__LINE__, false, true, true},
      {__LINE__, true, false, true},  // LowLevel is then never read
      {__LINE__, true, true, false},
      {__LINE__, false, false, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    IsothermStore row_store;
    ASSERT_TRUE(row_store.init()) << row_store.dump();
    row_store.remove_group(kIsotherm);
    if (row.high) row_store.set(kHigh, "30");
    if (row.mid) row_store.set(kMid, "20");
    if (row.low) row_store.set(kLow, "10");
    expect_response(row_store.request("iso_getlimits", ""), error10("Could not process request."),
                    1);
  }
}

// ---- iso_setmode

// What iso_setmode stores is what iso_getmode answers, also when the same
// mode is set twice.
TEST_F(SetMode, StoresWhatGetModeReads) {
  struct Row {
    int line;
    std::string mode;  // the "mode" parameter, encoded
    std::string stored;
    std::string answer;
  } rows[] = {
      {__LINE__, "enabled", "yes", kEnabledBody},
      {__LINE__, "enabled", "yes", kEnabledBody},  // already enabled: written again
      {__LINE__, "disabled", "no", kDisabledBody},
      {__LINE__, "disabled", "no", kDisabledBody},
      {__LINE__, "%20%20enabled", "yes", kEnabledBody},  // leading spaces skipped
      {__LINE__, "disabled+now+please", "no", kDisabledBody},  // the first word counts
      {__LINE__, "enabled%09x", "yes", kEnabledBody},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    expect_response(store.request("iso_setmode", "mode=" + row.mode), kGeneralSuccess, 0);
    EXPECT_EQ(store.get(kEnabled), row.stored);
    expect_response(store.request("iso_getmode", ""), row.answer, 0);
  }
}

// The parser's answers; the stored switch stays as it was.
TEST_F(SetMode, RequestErrorsLeaveTheStoreAlone) {
  struct Row {
    int line;
    std::string query;
    int code;
    std::string answer;
  } rows[] = {
      {__LINE__, "", 10, "No mode specified."},
      {__LINE__, "upper=1&middle=2&lower=3", 10, "No mode specified."},  // limits not looked at
      {__LINE__, "mode", 10, "Error parsing mode."},
      {__LINE__, "mode=", 10, "Error parsing mode."},
      {__LINE__, "mode=%20%09%20", 10, "Error parsing mode."},
      {__LINE__, "mode=Enabled", 10, "Error parsing mode."},
      {__LINE__, "mode=ENABLED", 10, "Error parsing mode."},
      {__LINE__, "mode=on", 10, "Error parsing mode."},
      {__LINE__, "mode=1", 10, "Error parsing mode."},
      {__LINE__, "mode=enable", 10, "Error parsing mode."},
      {__LINE__, "mode=enabledx", 10, "Error parsing mode."},
      // Words of 11, 12 and many more characters: none may pass the 12-byte
      // field, and none is cut down to an accepted word.
      {__LINE__, "mode=disabledxyz", 10, "Error parsing mode."},
      {__LINE__, "mode=disabledwxyz", 10, "Error parsing mode."},
      {__LINE__, "mode=" + std::string(3000, 'e'), 10, "Error parsing mode."},
      {__LINE__, "mode=enabled" + std::string(2000, 'd'), 10, "Error parsing mode."},
      // The schema version is settled first.
      {__LINE__, "schemaversion=abc", 10, "Error parsing schemaversion."},
      {__LINE__, "schemaversion=2&mode=enabled", 40, "Illegal schemaversion."},
      {__LINE__, "schemaversion=0&mode=enabled", 40, "Illegal schemaversion."},
      {__LINE__, "schemaversion=-1&mode=Enabled", 40, "Illegal schemaversion."},
      {__LINE__, "mode=enabled&x=%4", 10, "Error parsing request string."},
  };
  store.set(kEnabled, "unchanged");
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    const CgiResult r = store.request("iso_setmode", row.query);
    expect_response(r, general_error(Family::Isotherm, row.code, row.answer), 1);
  }
  EXPECT_EQ(store.get(kEnabled), "unchanged");
}

TEST_F(SetMode, AcceptsVersionOneSpellingsAndIgnoresLimits) {
  for (const char *version : kVersionOneSpellings) {
    SCOPED_TRACE(version);
    store.set(kEnabled, "no");
    const CgiResult r = store.request("iso_setmode", std::string("schemaversion=") + version +
                                                         "&mode=enabled&upper=abc&lower=");
    expect_response(r, kGeneralSuccess, 0);
    EXPECT_EQ(store.get(kEnabled), "yes");
  }
}

TEST_F(SetMode, ReadOnlySwitchAnswersTheModesOwnFailure) {
  struct Row {
    int line;
    std::string mode;
    std::string answer;
  } rows[] = {
      {__LINE__, "enabled", "Could not enable Isotherm functionality."},
      {__LINE__, "disabled", "Could not disable Isotherm functionality."},
  };
  store.lock(kEnabled);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    expect_response(store.request("iso_setmode", "mode=" + row.mode), error10(row.answer), 1);
  }
  EXPECT_EQ(store.get(kEnabled), "no");
}

// ---- iso_getmode

TEST_F(GetMode, NewStoreAnswersAtOnce) {
  expect_response(store.request("iso_getmode", ""), kDisabledBody, 0);
}

// Only the exact text "yes" reads as enabled.
TEST_F(GetMode, ReadsOnlyExactYesAsEnabled) {
  struct Row {
    int line;
    std::string stored;
    std::string answer;
  } rows[] = {
      {__LINE__, "yes", kEnabledBody},
      {__LINE__, "no", kDisabledBody},
      {__LINE__, "Yes", kDisabledBody},
      {__LINE__, "YES", kDisabledBody},
      {__LINE__, "yes ", kDisabledBody},
      {__LINE__, " yes", kDisabledBody},
      {__LINE__, "yesterday", kDisabledBody},
      {__LINE__, "ye", kDisabledBody},
      {__LINE__, "1", kDisabledBody},
      {__LINE__, "enabled", kDisabledBody},
      {__LINE__, "", kDisabledBody},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    store.set(kEnabled, row.stored);
    expect_response(store.request("iso_getmode", ""), row.answer, 0);
  }
}

TEST_F(GetMode, FailedReadAnswersItsOwnText) {
  store.remove_group(kIsotherm);
  expect_response(store.request("iso_getmode", ""), error10("Could not get isotherm mode."), 1);
}

// ---- every program

// The get programs read only "schemaversion", however the other parameters
// are formed.
TEST_F(AllPrograms, GetProgramsReadOnlyTheSchemaVersion) {
  struct Row {
    int line;
    std::string query;
    int code;  // 0 for the success body
    std::string answer;
  } rows[] = {
      {__LINE__, "mode=Enabled&upper=abc&middle=&lower", 0, ""},
      {__LINE__, "upper=9&middle=9&lower=9&mode=on", 0, ""},
      {__LINE__, "mode=" + std::string(3000, 'x'), 0, ""},
      {__LINE__, "schemaversion=1.7&upper", 0, ""},
      {__LINE__, "schemaversion=%2B1&mode=", 0, ""},
      {__LINE__, "schemaversion=x1&mode=on", 10, "Error parsing schemaversion."},
      {__LINE__, "schemaversion=2", 40, "Illegal schemaversion."},
      {__LINE__, "a=%4", 10, "Error parsing request string."},
  };
  const struct {
    const char *program;
    std::string body;
  } programs[] = {
      {"iso_getlimits", limits_body("3", "2", "1")},
      {"iso_getmode", kEnabledBody},
  };
  store.set_limits("3", "2", "1");
  store.set(kEnabled, "yes");
  for (const auto &program : programs) {
    for (const Row &row : rows) {
      SCOPED_TRACE(row.line);
      SCOPED_TRACE(program.program);
      const CgiResult r = store.request(program.program, row.query);
      if (row.code == 0) {
        expect_response(r, program.body, 0);
      } else {
        expect_response(r, general_error(Family::Isotherm, row.code, row.answer), 1);
      }
    }
  }
}

// A form-encoded POST carries the parameters as a query string does.
TEST_F(AllPrograms, SetProgramsTakePostedForms) {
  const CgiResult limits =
      run_post("iso_setlimits", "upper=90&middle=60&lower=30", store.env());
  expect_response(limits, kGeneralSuccess, 0);
  store.expect_limits("90", "60", "30");
  expect_response(run_post("iso_setmode", "mode=enabled", store.env()), kGeneralSuccess, 0);
  EXPECT_EQ(store.get(kEnabled), "yes");
}

// A store file that cannot be opened fails the first store call; each program
// answers its own text for it.
TEST_F(AllPrograms, UnusableStoreIsAnsweredAsAFailedCall) {
  struct Row {
    int line;
    std::string program;
    std::string query;
    std::string answer;
  } rows[] = {
      {__LINE__, "iso_setlimits", "upper=30&middle=20&lower=10", "Could not process request."},
      {__LINE__, "iso_setlimits", "upper=10&middle=20&lower=30", "Invalid request."},
      {__LINE__, "iso_getlimits", "", "Could not process request."},
      {__LINE__, "iso_setmode", "mode=enabled", "Could not enable Isotherm functionality."},
      {__LINE__, "iso_setmode", "mode=disabled", "Could not disable Isotherm functionality."},
      {__LINE__, "iso_getmode", "", "Could not get isotherm mode."},
  };
  TempStore no_file;  // its file is never created
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    expect_response(run_get(row.program, row.query, no_file.env()), error10(row.answer), 1);
  }
}

}  // namespace
