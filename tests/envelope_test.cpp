// The response envelope's exact bytes and the schema-version lookups.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cgi_run.h"
#include "frontend/envelope.h"

using namespace cgi_test;

namespace {

// Runs `write` inside gtest's stdout capture and returns what it printed. The fflush comes before
// the capture is read so that bytes still held in stdio's buffer are included.
template <typename F>
std::string captured(F write) {
  testing::internal::CaptureStdout();
  write();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// The response flavour is state that outlasts a single test. TearDown puts it back to temperature,
// so a test that switches to the isotherm flavour does not change the root element that later
// tests expect.
class Envelope : public testing::Test {
 protected:
  void TearDown() override { set_response_flavour(RESPONSE_TEMPERATURE); }
};

TEST_F(Envelope, ErrorDocumentIsByteExact) {
  // The exact bytes of an error: CRLF line ends, the 1.0f version printed as "1.0", and code 10
  // from send_error.
  const std::string out = captured([] { send_error("Error", 1.0f); });
  EXPECT_EQ(out,
            "Status: 200 OK\r\nContent-Type: text/xml\r\n\r\n"
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
            "<TemperatureResponse SchemaVersion=\"1.0\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            "xsi:noNamespaceSchemaLocation=\"http://" SCHEMA_LOCATION_HOST
            "/selvo/http_cgi/Temperature1.xsd\">"
            "<GeneralError><ErrorCode>10</ErrorCode><ErrorDescription>Error</ErrorDescription>"
            "</GeneralError></TemperatureResponse>\r\n");
  EXPECT_EQ(schema_problems(out, Family::Temperature), "");
}

// Every send function takes a description and a version. Each row pairs one of them with the
// ErrorCode it writes: 10, 20 or 40.
TEST_F(Envelope, EachSendCarriesItsCode) {
  struct Row {
    int line;
    void (*send)(const char *, SchemaVersion);
    int code;
  } rows[] = {
      {__LINE__, send_error, 10},
      {__LINE__, send_range_error, 20},
      {__LINE__, send_schema_version_error, 40},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    // Every row sends the same description, so the expected outputs differ only in their code.
    const std::string out = captured([&] { row.send("Zone index out of range.", 1.0f); });
    EXPECT_EQ(out, general_error(Family::Temperature, row.code, "Zone index out of range."));
    EXPECT_EQ(schema_problems(out, Family::Temperature), "");
  }
}

TEST_F(Envelope, IsothermFlavourChangesOnlyRootAndSchema) {
  set_response_flavour(RESPONSE_ISOTHERM);
  const std::string out = captured([] { send_success("<GeneralSuccess/>", 1.0f); });
  EXPECT_EQ(out, success(Family::Isotherm, "<GeneralSuccess/>"));
  EXPECT_NE(out.find("/selvo/http_cgi/Isotherm1.xsd\"><GeneralSuccess/></IsothermResponse>\r\n"),
            std::string::npos);
  EXPECT_EQ(schema_problems(out, Family::Isotherm), "");
}

TEST_F(Envelope, TextsAreWrittenVerbatim) {
  struct Row {
    int line;
    std::string body;
  } rows[] = {
      {__LINE__, "%d%s%n%%"},      // a body is never a format
      {__LINE__, "<a>&amp;</b>"},  // and never escaped
      {__LINE__, ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    // The text is checked both as a success body and as an error description, because the two are
    // written into different elements of the document.
    EXPECT_EQ(captured([&] { send_success(row.body.c_str(), 1.0f); }),
              success(Family::Temperature, row.body));
    EXPECT_EQ(captured([&] { send_error(row.body.c_str(), 1.0f); }),
              general_error(Family::Temperature, 10, row.body));
  }
}

TEST_F(Envelope, VersionPrintsWithOneDecimal) {
  struct Row {
    int line;
    SchemaVersion version;
    const char *printed;
  } rows[] = {
      {__LINE__, 1.0f, "1.0"},
      {__LINE__, 2.25f, "2.2"},  // rounded to one decimal, as "%.1f" does
      {__LINE__, 10.0f, "10.0"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    // The third argument to response is the version as it should appear in the SchemaVersion
    // attribute.
    EXPECT_EQ(captured([&] { send_success("<GeneralSuccess/>", row.version); }),
              response(Family::Temperature, "<GeneralSuccess/>", row.printed));
  }
}

// In this build's table, only major 1 is found, and it gives 1.0. Every other major fails with -1,
// including both int32 extremes.
TEST(SchemaVersionLookup, TableOfThisBuild) {
  EXPECT_EQ(default_schema_version(), 1.0f);
  struct Row {
    int line;
    int32_t major;
    int32_t result;
  } rows[] = {
      {__LINE__, 1, 0},          {__LINE__, 0, -1},  {__LINE__, 2, -1},
      {__LINE__, -1, -1},        {__LINE__, 2147483647, -1},
      {__LINE__, -2147483647 - 1, -1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    SchemaVersion found = -7.0f;  // sentinel: a miss leaves it alone
    EXPECT_EQ(find_schema_version(row.major, &found), row.result);
    // On a hit, `found` holds 1.0, the same value as default_schema_version().
    EXPECT_EQ(found, row.result == 0 ? 1.0f : -7.0f);
  }
}

TEST(SchemaVersionLookup, OtherTables) {
  // These two arrays are index-paired entries of a made-up table. Three of the entries (1.0, 1.5
  // and 1.7) share major 1.
  const char *const deprecated[] = {"false", "false", "true", "false"};
  const SchemaVersion versions[] = {1.0f, 1.5f, 0.0f, 1.7f};
  struct Row {
    int line;
    int32_t count;
    int32_t major;
    int32_t result;
    SchemaVersion found;
  } rows[] = {
      {__LINE__, 4, 1, 0, 1.7f},    // the last matching entry wins
      {__LINE__, 2, 1, 0, 1.5f},
      {__LINE__, 3, 0, -1, -7.0f},  // an entry of 0.0 can never be chosen
      {__LINE__, 0, 1, -1, -7.0f},  // an empty table finds nothing
      {__LINE__, -3, 1, -1, -7.0f},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    // The count bounds how many leading entries are searched. With 4, major 1 ends at 1.7; with 2,
    // only 1.0 and 1.5 are seen, so 1.5 is returned. A count of zero or below finds nothing.
    const SchemaVersionTable table = {row.count, deprecated, versions};
    SchemaVersion found = -7.0f;
    EXPECT_EQ(find_schema_version_in(table, row.major, &found), row.result);
    EXPECT_EQ(found, row.found);
  }
}

}  // namespace
