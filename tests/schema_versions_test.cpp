// temp_getschemaversions end to end, run as a web server runs it.
#include <gtest/gtest.h>

#include "cgi_run.h"

using namespace cgi_test;

namespace {

const std::string kBody =
    "<SchemaVersionsSuccess><SchemaVersion><VersionNumber>1.0</VersionNumber>"
    "<Deprecated>false</Deprecated></SchemaVersion></SchemaVersionsSuccess>";

TEST(SchemaVersions, BodyIs142Characters) { EXPECT_EQ(kBody.size(), 142u); }

TEST(SchemaVersions, AnswersTheTableWhateverTheParameters) {
  struct Row {
    int line;
    std::string query;
  } rows[] = {
      {__LINE__, ""},
      {__LINE__, "schemaversion=1"},
      {__LINE__, "schemaversion=abc"},  // not read at all by this request
      {__LINE__, "schemaversion=2"},
      {__LINE__, "id=x&coordinates=&emissivity=nan&unit=%41"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    const CgiResult r = run_get("temp_getschemaversions", row.query);
    EXPECT_EQ(r.out, success(Family::Temperature, kBody));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(schema_problems(r.out, Family::Temperature), "");
  }
}

TEST(SchemaVersions, AnswersPostAndHead) {
  const CgiResult post = run_post("temp_getschemaversions", "schemaversion=abc");
  EXPECT_EQ(post.out, success(Family::Temperature, kBody));
  EXPECT_EQ(post.status, 0);
  const CgiResult head = run_cgi(program_path("temp_getschemaversions"),
                                 {{"REQUEST_METHOD", "HEAD"}});
  EXPECT_EQ(head.out, success(Family::Temperature, kBody));
  EXPECT_EQ(head.status, 0);
}

TEST(SchemaVersions, FailedCaptureIsAnsweredWithCode10) {
  const Environment failing[] = {
      {},                                                // no REQUEST_METHOD at all
      {{"REQUEST_METHOD", "PUT"}},                       // not a method we serve
      {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "a=%zz"}},  // malformed escape
  };
  for (const Environment &env : failing) {
    const CgiResult r = run_cgi(program_path("temp_getschemaversions"), env);
    EXPECT_EQ(r.out,
              general_error(Family::Temperature, 10, "Error parsing request string."));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(schema_problems(r.out, Family::Temperature), "");
  }
}

}  // namespace
