// temp_getschemaversions end to end, run as a web server runs it.
#include <gtest/gtest.h>

#include "cgi_run.h"

using namespace cgi_test;

namespace {

// The success body this program must answer with for every capture that succeeds, whatever
// parameters it was given.
const std::string kBody =
    "<SchemaVersionsSuccess><SchemaVersion><VersionNumber>1.0</VersionNumber>"
    "<Deprecated>false</Deprecated></SchemaVersion></SchemaVersionsSuccess>";

// Measured on the program's own answer: the root element holds 142
// characters, none of them white space.
TEST(SchemaVersions, BodyIs142Characters) {
  const CgiResult r = run_get("temp_getschemaversions", "");
  ASSERT_EQ(r.status, 0);
  const std::string document = document_of(r.out);
  const std::string root_end = "</TemperatureResponse>\r\n";
  // The root's opening tag carries attributes, hence the search for the name with a trailing
  // space; the content starts after the first ">" that follows it.
  const size_t start = document.find("<TemperatureResponse ");
  ASSERT_NE(start, std::string::npos) << document;
  const size_t body = document.find('>', start) + 1;
  // Checked before the substr calls so that the subtraction below cannot go below zero on a short
  // document.
  ASSERT_GE(document.size(), body + root_end.size()) << document;
  ASSERT_EQ(document.substr(document.size() - root_end.size()), root_end) << document;
  // The closing tag with its CRLF is 24 bytes, so the content runs from just past that ">" up to
  // the document's size minus 24.
  const std::string inner = document.substr(body, document.size() - root_end.size() - body);
  EXPECT_EQ(inner.size(), 142u) << inner;
  EXPECT_EQ(inner.find_first_of(" \t\r\n"), std::string::npos) << inner;
}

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
    // Every row expects the same full output, because this program reads no parameter; even an
    // unparsable schemaversion gets the table.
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
  // Run directly, without a web server, the program writes the full body for HEAD as well.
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
  // Each of these environments makes the capture fail; the program answers with code 10 on
  // standard output, exits with status 1 and writes nothing to standard error.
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
