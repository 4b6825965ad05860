// The whole system over HTTP: scripts/serve brings up the bus, the simulated
// image-control service and lighttpd, and every request goes through the web
// server as a client's would.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "cgi_run.h"
#include "serve_run.h"

using namespace cgi_test;
using namespace serve_test;

namespace {

using namespace std::string_literals;

const std::string kApi = "/cgi-bin/thermal/";
const std::string kForm = "application/x-www-form-urlencoded";

Family family_of(const std::string &program) {
  return program.rfind("iso_", 0) == 0 ? Family::Isotherm : Family::Temperature;
}

const char *schema_name(Family family) {
  return family == Family::Temperature ? "Temperature1.xsd" : "Isotherm1.xsd";
}

std::string ok_document(Family family, const std::string &body) {
  return document_of(success(family, body));
}

std::string error_document(Family family, int code, const std::string &description) {
  return document_of(general_error(family, code, description));
}

// The root element's content, when `body` is a complete document of `family`
// around it, byte for byte.
std::optional<std::string> inner_of(const std::string &body, Family family) {
  const std::string empty = ok_document(family, "");
  const std::string end =
      std::string("</") + (family == Family::Temperature ? "TemperatureResponse" : "IsothermResponse") +
      ">\r\n";
  const std::string start = empty.substr(0, empty.size() - end.size());
  if (body.size() < empty.size() || body.compare(0, start.size(), start) != 0 ||
      body.compare(body.size() - end.size(), end.size(), end) != 0) {
    return std::nullopt;
  }
  return body.substr(start.size(), body.size() - empty.size());
}

// Every number the simulated service reports: a decimal with optional sign and
// fraction.
const std::string kNumber = "-?[0-9]+(\\.[0-9]+)?";
const std::string kZonePattern =
    "<AlarmZone><ZoneId>([^<]+)</ZoneId><AverageTemperature>" + kNumber +
    "</AverageTemperature><MinimumTemperature>" + kNumber +
    "</MinimumTemperature><MaximumTemperature>" + kNumber +
    "</MaximumTemperature><Triggered>(Yes|No)</Triggered></AlarmZone>";
const std::regex kZone(kZonePattern);
const std::regex kZoneStatus("<Success><GetZoneStatusSuccess>(" + kZonePattern +
                             ")+</GetZoneStatusSuccess></Success>");
const std::regex kSpot("<Success><GetSpotTemperatureSuccess><SpotTemperature>" + kNumber +
                       "</SpotTemperature></GetSpotTemperatureSuccess></Success>");

// The identifiers of the zones of a zone status body, in order.
std::vector<std::string> zone_ids(const std::string &inner) {
  std::vector<std::string> ids;
  for (std::sregex_iterator it(inner.begin(), inner.end(), kZone), end; it != end; ++it) {
    ids.push_back((*it)[1]);
  }
  return ids;
}

struct Request {
  int line;
  std::string method;  // GET, POST, or another method given as it stands
  std::string program;
  std::string query;   // GET: the query string; POST: the body
  std::string expected_document;
  std::string content_type = kForm;  // POST only
};

// The one serve run that most cases share; those that stop parts of it start
// their own.
class Served : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    instance_ = new ServeInstance;
    ready_ = instance_->start(why_);
  }

  static void TearDownTestSuite() {
    // SIGTERM stops everything the run started.
    const std::vector<pid_t> started = instance_->started_pids();
    const int port = instance_->port();
    if (ready_) {
      EXPECT_EQ(instance_->stop(SIGTERM), 143) << instance_->output();
      for (const pid_t pid : started) {
        EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH) << "pid " << pid << " still runs";
      }
      EXPECT_FALSE(port_open(port));
    }
    delete instance_;
    instance_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(ready_) << why_;
    stderr_before_ = cgi_stderr().size();
  }

  // The programs never write to standard error; lighttpd collects what a CGI
  // program writes there (sanitizer reports included) in this log.
  void TearDown() override {
    if (ready_) {
      EXPECT_EQ(cgi_stderr().substr(stderr_before_), "");
    }
  }

  static std::string cgi_stderr() { return file_text(instance_->state() + "/log/cgi-stderr.log"); }

  static HttpResponse call(const Request &request) {
    if (request.method == "GET") return instance_->get(kApi + request.program + "?" + request.query);
    if (request.method == "POST") {
      return instance_->post(kApi + request.program, request.query, request.content_type);
    }
    return instance_->send(http_request(request.method, kApi + request.program + "?" + request.query));
  }

  // A program's answer: 200, text/xml, and a body valid against the schema
  // that this server itself serves.
  static void expect_valid(const HttpResponse &r, Family family) {
    EXPECT_EQ(r.status, 200) << r.headers;
    EXPECT_EQ(r.content_type, "text/xml");
    const std::string schema = instance_->served_schema(schema_name(family));
    ASSERT_NE(schema, "");
    EXPECT_EQ(document_problems(r.body, schema), "");
  }

  static void expect_document(const HttpResponse &r, const std::string &document, Family family) {
    EXPECT_EQ(r.body, document);
    expect_valid(r, family);
  }

  static void expect_all(const std::vector<Request> &requests) {
    for (const Request &request : requests) {
      SCOPED_TRACE(request.line);
      expect_document(call(request), request.expected_document, family_of(request.program));
    }
  }

  // The root element's content of a program's successful answer.
  static std::string inner(const HttpResponse &r, Family family) {
    expect_valid(r, family);
    const std::optional<std::string> content = inner_of(r.body, family);
    EXPECT_TRUE(content.has_value()) << r.body;
    return content.value_or("");
  }

  static std::string limits(const std::string &upper, const std::string &middle,
                            const std::string &lower) {
    return "<Success><GetLimitsSuccess><Upper>" + upper + "</Upper><Middle>" + middle +
           "</Middle><Lower>" + lower + "</Lower></GetLimitsSuccess></Success>";
  }

  static bool service_running() { return instance_->started_pid("imagecontrol") > 0; }

  // The indexes of the zone groups (T0 to T5) in the run's store, in order.
  static std::vector<std::string> stored_zone_indexes() {
    const std::string groups = "root.ImageSource.I0.Sensor.TemperatureZone";
    const std::string group = groups + ".T";
    const CgiResult list =
        run_command({std::string(TOOLS_BIN_DIR) + "/tresselctl", "list", groups},
                    {{"TRESSEL_DB", instance_->state() + "/tressel.db"}});
    EXPECT_EQ(list.status, 0) << list.err;
    std::vector<std::string> indexes;
    for (size_t at = list.out.find(group); at != std::string::npos;
         at = list.out.find(group, at + 1)) {
      const std::string index = list.out.substr(at + group.size(), 1);
      if (indexes.empty() || indexes.back() != index) indexes.push_back(index);
    }
    return indexes;
  }

  static ServeInstance *instance_;
  static bool ready_;
  static std::string why_;
  size_t stderr_before_ = 0;
};

ServeInstance *Served::instance_ = nullptr;
bool Served::ready_ = false;
std::string Served::why_;

const std::string kSchemaVersions = ok_document(
    Family::Temperature,
    "<SchemaVersionsSuccess><SchemaVersion><VersionNumber>1.0</VersionNumber>"
    "<Deprecated>false</Deprecated></SchemaVersion></SchemaVersionsSuccess>");
const std::string kGeneralSuccessT = ok_document(Family::Temperature, "<GeneralSuccess/>");
const std::string kGeneralSuccessI = ok_document(Family::Isotherm, "<GeneralSuccess/>");
const std::string kRequestStringT =
    error_document(Family::Temperature, 10, "Error parsing request string.");
const std::string kIllegalVersionT = error_document(Family::Temperature, 40, "Illegal schemaversion.");
const std::string kIllegalVersionI = error_document(Family::Isotherm, 40, "Illegal schemaversion.");
const std::string kInvalidRequest = error_document(Family::Isotherm, 10, "Invalid request.");
const std::string kRequestStringI =
    error_document(Family::Isotherm, 10, "Error parsing request string.");

TEST_F(Served, SchemasAreServedAsTheyStand) {
  for (const Family family : {Family::Temperature, Family::Isotherm}) {
    SCOPED_TRACE(schema_name(family));
    const HttpResponse r = instance_->get(std::string("/selvo/http_cgi/") + schema_name(family));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "text/xml");
    EXPECT_EQ(r.body, file_text(std::string(SCHEMA_DIR) + "/" + schema_name(family)));
  }
}

TEST_F(Served, NothingElseIsServed) {
  const struct {
    int line;
    std::string target;
    int status;
  } rows[] = {
      {__LINE__, "/js/", 403},  // a folder of the console: no listing
      {__LINE__, "/no-such-page.html", 404},
      {__LINE__, "/platform/", 404},
      {__LINE__, "/platform/thermalframe/more", 404},  // no path info
      {__LINE__, "/cgi-bin/thermal/", 404},
      {__LINE__, "/cgi-bin/thermal/no_such_program", 404},
      {__LINE__, "/cgi-bin/thermal/temp_getschemaversions/more", 404},  // no path info
      {__LINE__, "/cgi-bin/thermal/../../serve.lock", 404},
      {__LINE__, "/selvo/http_cgi/", 404},
      {__LINE__, "/selvo/http_cgi/Other1.xsd", 404},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(instance_->get(row.target).status, row.status);
  }
}

TEST_F(Served, TheConsoleIsServedAtTheRoot) {
  const struct {
    int line;
    std::string target, file, content_type;
  } rows[] = {
      {__LINE__, "/", "index.html", "text/html; charset=utf-8"},
      {__LINE__, "/index.html", "index.html", "text/html; charset=utf-8"},
      {__LINE__, "/console.css", "console.css", "text/css; charset=utf-8"},
      // Module scripts load only with a JavaScript type.
      {__LINE__, "/js/main.js", "js/main.js", "text/javascript; charset=utf-8"},
      {__LINE__, "/favicon.svg", "favicon.svg", "image/svg+xml"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.line);
    const HttpResponse r = instance_->get(row.target);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, row.content_type);
    EXPECT_EQ(r.body, file_text(std::string(CONSOLE_DIR) + "/" + row.file));
  }
}

TEST_F(Served, TheConsolesFrameProgramServesTheSimulatedScene) {
  ASSERT_TRUE(service_running()) << "the image-control service did not start";
  const HttpResponse r = instance_->get("/platform/thermalframe");
  EXPECT_EQ(r.status, 200) << r.headers;
  EXPECT_EQ(r.content_type, "application/octet-stream");
  // The 384 x 288 sensor's frame behind its 16-byte head.
  ASSERT_EQ(r.body.size(), 16u + 384 * 288 * 2);
  EXPECT_EQ(r.body.substr(0, 8), std::string("TFRM\x80\x01\x20\x01", 8));
  EXPECT_NE(r.headers.find("Cache-Control: no-store\r\n"), std::string::npos) << r.headers;

  const HttpResponse post = instance_->post("/platform/thermalframe", "");
  EXPECT_EQ(post.status, 405);
  EXPECT_NE(post.headers.find("Allow: GET, HEAD\r\n"), std::string::npos) << post.headers;
}

TEST_F(Served, SchemaVersionsOverEveryMethodAndCapture) {
  const std::string at_cap = "a=" + std::string(4094, 'x');  // libquillet's 4096 bytes
  const std::string over_cap = at_cap + "x";
  expect_all(
      {
          {__LINE__, "GET", "temp_getschemaversions", "", kSchemaVersions},
          {__LINE__, "GET", "temp_getschemaversions", "schemaversion=abc", kSchemaVersions},
          {__LINE__, "POST", "temp_getschemaversions", "schemaversion=2", kSchemaVersions},
          {__LINE__, "POST", "temp_getschemaversions", "", kSchemaVersions},
          {__LINE__, "GET", "temp_getschemaversions", at_cap, kSchemaVersions},
          {__LINE__, "POST", "temp_getschemaversions", at_cap, kSchemaVersions},
          // Failed captures: the program's own error document.
          // The query string reaches the program as the client sent it.
          {__LINE__, "GET", "temp_getschemaversions", "a=%zz", kRequestStringT},
          {__LINE__, "GET", "temp_getschemaversions", "a=%00", kRequestStringT},
          {__LINE__, "POST", "temp_getschemaversions", "a=1", kRequestStringT, "text/plain"},
          {__LINE__, "PUT", "temp_getschemaversions", "", kRequestStringT},
          // Over libquillet's cap but under the server's limits.
          {__LINE__, "GET", "temp_getschemaversions", over_cap, kRequestStringT},
          {__LINE__, "POST", "temp_getschemaversions", over_cap, kRequestStringT},
      });

  // HEAD: the same head, no body.
  const HttpResponse head =
      instance_->send(http_request("HEAD", kApi + "temp_getschemaversions"));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.content_type, "text/xml");
  EXPECT_EQ(head.body, "");
}

TEST_F(Served, TheServerRefusesOversizedRequestsItself) {
  const std::string padding = "X-Padding: " + std::string(9000, 'p') + "\r\n";
  const HttpResponse header = instance_->get(kApi + "temp_getschemaversions", padding);
  EXPECT_EQ(header.status, 431);
  EXPECT_EQ(header.content_type, "text/html");
  const HttpResponse body =
      instance_->post(kApi + "temp_getschemaversions", "a=" + std::string(9000, 'x'));
  EXPECT_EQ(body.status, 413);
  EXPECT_EQ(body.content_type, "text/html");
}

TEST_F(Served, RefusedRequestsNeverStartAProgram) {
  // The stored limits show whether iso_setlimits ran.
  expect_document(instance_->post(kApi + "iso_setlimits", "upper=500&middle=250&lower=50"),
                  kGeneralSuccessI, Family::Isotherm);
  const std::string padding = "X-Padding: " + std::string(9000, 'p') + "\r\n";
  EXPECT_EQ(instance_->get(kApi + "iso_setlimits?upper=400&middle=200&lower=0", padding).status,
            431);
  EXPECT_EQ(instance_->post(kApi + "iso_setlimits",
                            "upper=400&middle=200&lower=0&pad=" + std::string(9000, 'x'))
                .status,
            413);
  expect_document(instance_->get(kApi + "iso_getlimits"),
                  ok_document(Family::Isotherm, limits("500", "250", "50")), Family::Isotherm);
  // The same request within the limits does reach the program.
  expect_document(instance_->get(kApi + "iso_setlimits?upper=400&middle=200&lower=0"),
                  kGeneralSuccessI, Family::Isotherm);
  expect_document(instance_->get(kApi + "iso_getlimits"),
                  ok_document(Family::Isotherm, limits("400", "200", "0")), Family::Isotherm);
}

// A request line whose target holds a control character is the server's to
// refuse: 400, and no program starts. Before, a raw NUL cut the query string
// (what followed it was silently dropped) and a raw CR reached QUERY_STRING.
TEST_F(Served, ControlCharactersInTheRequestLineAreRefusedByTheServer) {
  // The stored limits show whether iso_setlimits ran.
  expect_document(instance_->post(kApi + "iso_setlimits", "upper=500&middle=250&lower=50"),
                  kGeneralSuccessI, Family::Isotherm);
  for (const std::string &control : {"\0"s, "\r"s, "\x01"s, "\t"s, "\x1b"s, "\x1f"s, "\x7f"s}) {
    SCOPED_TRACE(testing::PrintToString(control));
    for (const std::string &target :
         {kApi + "iso_setlimits?upper=400&middle=200&lower=0&x=" + control,
          kApi + "iso_setlimits?upper=400" + control + "&middle=200&lower=0",
          kApi + "iso_set" + control + "limits?upper=400&middle=200&lower=0"}) {
      const HttpResponse r = instance_->get(target);
      EXPECT_EQ(r.status, 400) << r.headers;
      EXPECT_EQ(r.content_type, "text/html");
    }
  }
  expect_document(instance_->get(kApi + "iso_getlimits"),
                  ok_document(Family::Isotherm, limits("500", "250", "50")), Family::Isotherm);
  // So are control characters in a header line.
  EXPECT_EQ(instance_->get(kApi + "iso_getlimits", "X-Test: a\x01b\r\n").status, 400);
  // Bytes past ASCII are no control characters: the request reaches the
  // program, which reads on past them.
  expect_document(instance_->get(kApi + "iso_getmode?a=\xc2\xb0&schemaversion=2"),
                  kIllegalVersionI, Family::Isotherm);
}

// What the server lets through reaches the program byte for byte: escapes
// stay as sent, so a malformed one still fails the capture instead of being
// mended into a literal "%" on the way.
TEST_F(Served, QueryStringsReachTheProgramsAsSent) {
  expect_all(
      {
          {__LINE__, "GET", "iso_getmode", "a=%%41", kRequestStringI},
          {__LINE__, "GET", "iso_getmode", "a=%zz&schemaversion=2", kRequestStringI},
          {__LINE__, "GET", "iso_getmode", "a=%4", kRequestStringI},
          {__LINE__, "GET", "iso_getmode", "schemaversion=%32", kIllegalVersionI},
          {__LINE__, "GET", "iso_getmode", "schema%76ersion=2", kIllegalVersionI},
          {__LINE__, "GET", "iso_setmode", "mode=%65nabled", kGeneralSuccessI},
          {__LINE__, "GET", "iso_setmode", "mode=enabled%00", kRequestStringI},
      });
}

// A raw NUL in a body fails the capture, as %00 does, instead of being read
// as a separator that makes up parameters the client never sent.
TEST_F(Served, RawNulInABodyFailsTheCapture) {
  expect_document(instance_->post(kApi + "iso_setmode", "mode=disabled"), kGeneralSuccessI,
                  Family::Isotherm);
  const std::vector<std::string> before = stored_zone_indexes();
  expect_all(
      {
          {__LINE__, "POST", "iso_setmode", "mode\0enabled"s, kRequestStringI},
          {__LINE__, "POST", "iso_setmode", "x\0mode=enabled&mode=enabled"s, kRequestStringI},
          {__LINE__, "POST", "iso_setmode", "mode=enabled&\0"s, kRequestStringI},
          {__LINE__, "POST", "temp_removezone", "x=\0id\0" "1"s, kRequestStringT},
          {__LINE__, "POST", "temp_removezone", "id=1\0"s, kRequestStringT},
      });
  expect_document(instance_->get(kApi + "iso_getmode"),
                  ok_document(Family::Isotherm,
                              "<Success><GetModeSuccess><Mode>disabled</Mode></GetModeSuccess>"
                              "</Success>"),
                  Family::Isotherm);
  EXPECT_EQ(stored_zone_indexes(), before);
}

TEST_F(Served, ZoneStatus) {
  ASSERT_TRUE(service_running()) << "the image-control service did not start";
  for (const HttpResponse &r : {instance_->get(kApi + "temp_getzonestatus"),
                                instance_->post(kApi + "temp_getzonestatus", "schemaversion=1")}) {
    const std::string content = inner(r, Family::Temperature);
    EXPECT_TRUE(std::regex_match(content, kZoneStatus)) << content;
    EXPECT_FALSE(zone_ids(content).empty()) << content;
  }
  expect_all(
      {
          {__LINE__, "GET", "temp_getzonestatus", "schemaversion=2", kIllegalVersionT},
          {__LINE__, "POST", "temp_getzonestatus", "schemaversion=abc",
           error_document(Family::Temperature, 10, "Error parsing schemaversion.")},
      });
}

TEST_F(Served, SpotTemperature) {
  ASSERT_TRUE(service_running()) << "the image-control service did not start";
  for (const HttpResponse &r :
       {instance_->get(kApi + "temp_getspottemperature?coordinates=120,80"),
        instance_->post(kApi + "temp_getspottemperature", "coordinates=10,20&emissivity=0.5")}) {
    const std::string content = inner(r, Family::Temperature);
    EXPECT_TRUE(std::regex_match(content, kSpot)) << content;
  }
  expect_all(
      {
          {__LINE__, "GET", "temp_getspottemperature", "",
           error_document(Family::Temperature, 10, "No coordinates specified.")},
          {__LINE__, "POST", "temp_getspottemperature", "coordinates=10",
           error_document(Family::Temperature, 10, "Error parsing coordinates.")},
          {__LINE__, "GET", "temp_getspottemperature", "coordinates=1,1&emissivity=0.3",
           error_document(Family::Temperature, 10, "Error parsing emissivity.")},
      });
}

TEST_F(Served, TemperatureScale) {
  expect_all(
      {
          {__LINE__, "GET", "temp_settemperaturescale", "unit=celsius", kGeneralSuccessT},
          {__LINE__, "POST", "temp_settemperaturescale", "unit=Celsius", kGeneralSuccessT},
          {__LINE__, "GET", "temp_settemperaturescale", "",
           error_document(Family::Temperature, 10, "No unit specified.")},
          {__LINE__, "POST", "temp_settemperaturescale", "unit=kelvin",
           error_document(Family::Temperature, 10, "Error parsing unit.")},
          {__LINE__, "GET", "temp_settemperaturescale", "unit=Celsius&schemaversion=0",
           kIllegalVersionT},
      });
}

TEST_F(Served, FahrenheitScaleLetsTheUpperLimitReach1112) {
  const std::string at_1112 = "upper=1112&middle=100&lower=-40";
  const std::string at_1113 = "upper=1113&middle=100&lower=-40";
  expect_all(
      {
          {__LINE__, "POST", "temp_settemperaturescale", "unit=Celsius", kGeneralSuccessT},
          {__LINE__, "POST", "iso_setlimits", at_1112, kInvalidRequest},
          {__LINE__, "GET", "temp_settemperaturescale", "unit=Fahrenheit", kGeneralSuccessT},
          {__LINE__, "POST", "iso_setlimits", at_1113, kInvalidRequest},
          {__LINE__, "GET", "iso_setlimits", at_1112, kGeneralSuccessI},
          {__LINE__, "GET", "iso_getlimits", "",
           ok_document(Family::Isotherm, limits("1112", "100", "-40"))},
          // Only the exact text Fahrenheit selects the Fahrenheit bound.
          {__LINE__, "GET", "temp_settemperaturescale", "unit=fahrenheit", kGeneralSuccessT},
          {__LINE__, "POST", "iso_setlimits", at_1112, kInvalidRequest},
          {__LINE__, "POST", "temp_settemperaturescale", "unit=Celsius", kGeneralSuccessT},
          {__LINE__, "POST", "iso_setlimits", at_1112, kInvalidRequest},
      });
}

TEST_F(Served, IsothermLimits) {
  const auto error = [](const char *description) {
    return error_document(Family::Isotherm, 10, description);
  };
  expect_all({
      {__LINE__, "POST", "temp_settemperaturescale", "unit=Celsius", kGeneralSuccessT},
      {__LINE__, "POST", "iso_setlimits", "upper=600&middle=0&lower=-40", kGeneralSuccessI},
      {__LINE__, "GET", "iso_getlimits", "", ok_document(Family::Isotherm, limits("600", "0", "-40"))},
      {__LINE__, "GET", "iso_setlimits", "upper=300&middle=200&lower=100", kGeneralSuccessI},
      {__LINE__, "POST", "iso_getlimits", "schemaversion=1",
       ok_document(Family::Isotherm, limits("300", "200", "100"))},
      // Refused: nothing changes.
      {__LINE__, "GET", "iso_setlimits", "upper=601&middle=0&lower=-40", kInvalidRequest},
      {__LINE__, "POST", "iso_setlimits", "upper=600&middle=0&lower=-41", kInvalidRequest},
      {__LINE__, "GET", "iso_setlimits", "upper=10&middle=20&lower=30", kInvalidRequest},
      {__LINE__, "POST", "iso_setlimits", "upper=20&middle=20&lower=10", kInvalidRequest},
      {__LINE__, "GET", "iso_setlimits", "middle=1&lower=0", error("No upper limit specified.")},
      {__LINE__, "POST", "iso_setlimits", "upper=3&middle=x&lower=0", error("Error parsing middle.")},
      {__LINE__, "GET", "iso_setlimits", "upper=3&middle=2", error("No lower limit specified.")},
      {__LINE__, "POST", "iso_setlimits", "schemaversion=2&upper=3&middle=2&lower=1",
       kIllegalVersionI},
      {__LINE__, "GET", "iso_getlimits", "", ok_document(Family::Isotherm, limits("300", "200", "100"))},
      {__LINE__, "GET", "iso_getlimits", "schemaversion=x",
       error("Error parsing schemaversion.")},
  });
}

TEST_F(Served, IsothermMode) {
  const auto mode = [](const char *word) {
    return ok_document(Family::Isotherm, std::string("<Success><GetModeSuccess><Mode>") + word +
                                             "</Mode></GetModeSuccess></Success>");
  };
  expect_all({
      {__LINE__, "GET", "iso_setmode", "mode=enabled", kGeneralSuccessI},
      {__LINE__, "GET", "iso_getmode", "", mode("enabled")},
      {__LINE__, "POST", "iso_setmode", "mode=enabled", kGeneralSuccessI},  // again: fine
      {__LINE__, "POST", "iso_getmode", "", mode("enabled")},
      {__LINE__, "POST", "iso_setmode", "mode=disabled", kGeneralSuccessI},
      {__LINE__, "GET", "iso_getmode", "", mode("disabled")},
      {__LINE__, "GET", "iso_setmode", "", error_document(Family::Isotherm, 10, "No mode specified.")},
      {__LINE__, "POST", "iso_setmode", "mode=Enabled",
       error_document(Family::Isotherm, 10, "Error parsing mode.")},
      {__LINE__, "GET", "iso_getmode", "schemaversion=-1", kIllegalVersionI},
      {__LINE__, "GET", "iso_getmode", "", mode("disabled")},
  });
}

TEST_F(Served, RemovingAZoneRemovesItFromTheNextZoneStatus) {
  ASSERT_TRUE(service_running()) << "the image-control service did not start";
  const std::vector<std::string> before =
      zone_ids(inner(instance_->get(kApi + "temp_getzonestatus"), Family::Temperature));
  // The service reports the zones of the store's zone groups, each with its
  // index as identifier.
  const std::vector<std::string> stored = stored_zone_indexes();
  ASSERT_FALSE(stored.empty()) << "no zone group in the store";
  ASSERT_EQ(before, stored);
  const std::string removed = before.back();

  expect_document(instance_->get(kApi + "temp_removezone?id=" + removed), kGeneralSuccessT,
                  Family::Temperature);
  std::vector<std::string> expected = before;
  std::erase(expected, removed);
  EXPECT_EQ(zone_ids(inner(instance_->get(kApi + "temp_getzonestatus"), Family::Temperature)),
            expected);

  const std::string out_of_range =
      error_document(Family::Temperature, 20, "Zone index out of range.");
  expect_all({
      // The group is gone now.
      {__LINE__, "POST", "temp_removezone", "id=" + removed,
       error_document(Family::Temperature, 10, "Zone could not be removed.")},
      {__LINE__, "GET", "temp_removezone", "id=6", out_of_range},
      {__LINE__, "POST", "temp_removezone", "id=-1", out_of_range},
      {__LINE__, "GET", "temp_removezone", "", error_document(Family::Temperature, 10, "No index specified.")},
  });
}

TEST_F(Served, ZoneDefinedOverHttpIsListedMeasuredAndRemoved) {
  ASSERT_TRUE(service_running()) << "the image-control service did not start";
  const std::string zone5 =
      "<Zone><ZoneId>5</ZoneId><Name>Gate&amp;Co</Name><Left>100</Left><Right>150</Right>"
      "<Top>50</Top><Bottom>90</Bottom><AlarmTemperature>-40</AlarmTemperature>"
      "<TemperatureType>maximum</TemperatureType><DelayTime>0</DelayTime>"
      "<DetectionType>above</DetectionType><Emissivity>90</Emissivity></Zone>";
  const std::string definition =
      "id=5&name=Gate%26Co&left=100&right=150&top=50&bottom=90&temperature=-40"
      "&temperaturetype=maximum&delaytime=0&detectiontype=above&emissivity=0.9";
  expect_all({
      {__LINE__, "POST", "temp_setzone", definition, kGeneralSuccessT},
      {__LINE__, "GET", "temp_setzone", "id=6&" + definition.substr(5),
       error_document(Family::Temperature, 20, "Zone index out of range.")},
      {__LINE__, "POST", "temp_setzone", "id=5&name=Gate",
       error_document(Family::Temperature, 10, "No left specified.")},
  });

  // Listed last, in index order, whole.
  const std::string listed = inner(instance_->get(kApi + "temp_getzones"), Family::Temperature);
  const std::string tail = zone5 + "</GetZonesSuccess></Success>";
  ASSERT_GE(listed.size(), tail.size()) << listed;
  EXPECT_EQ(listed.substr(listed.size() - tail.size()), tail) << listed;
  // Measured at once, its alarm holding without a delay.
  const std::string status =
      inner(instance_->get(kApi + "temp_getzonestatus"), Family::Temperature);
  ASSERT_FALSE(zone_ids(status).empty()) << status;
  EXPECT_EQ(zone_ids(status).back(), "5");
  EXPECT_NE(status.find("</MaximumTemperature><Triggered>Yes</Triggered></AlarmZone>"
                        "</GetZoneStatusSuccess>"),
            std::string::npos)
      << status;

  expect_document(instance_->post(kApi + "temp_removezone", "id=5"), kGeneralSuccessT,
                  Family::Temperature);
  EXPECT_EQ(inner(instance_->get(kApi + "temp_getzones"), Family::Temperature).find("<ZoneId>5<"),
            std::string::npos);
  const std::vector<std::string> after =
      zone_ids(inner(instance_->get(kApi + "temp_getzonestatus"), Family::Temperature));
  EXPECT_EQ(std::find(after.begin(), after.end(), "5"), after.end());
}

TEST_F(Served, TemperatureScaleReadBack) {
  const auto scale = [](const char *word) {
    return ok_document(Family::Temperature,
                       std::string("<Success><GetTemperatureScaleSuccess><TemperatureScale>") +
                           word + "</TemperatureScale></GetTemperatureScaleSuccess></Success>");
  };
  expect_all({
      {__LINE__, "POST", "temp_settemperaturescale", "unit=fahrenheit", kGeneralSuccessT},
      {__LINE__, "GET", "temp_gettemperaturescale", "", scale("fahrenheit")},
      {__LINE__, "GET", "temp_settemperaturescale", "unit=Celsius", kGeneralSuccessT},
      {__LINE__, "POST", "temp_gettemperaturescale", "", scale("Celsius")},
      {__LINE__, "GET", "temp_gettemperaturescale", "schemaversion=2", kIllegalVersionT},
  });
}

// Cases that stop parts of a run, or the run itself: each starts its own.
class OwnServe : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(instance_.start(why)) << why;
  }

  static bool gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

  ServeInstance instance_;
};

TEST_F(OwnServe, AFailedDbusExchangeReachesTheClientAsTheServersError) {
  const pid_t service = instance_.started_pid("imagecontrol");
  ASSERT_GT(service, 0) << "the image-control service did not start";
  // With the service gone from the bus, its "Get" and "Set" fail, and the
  // programs write nothing at all.
  ASSERT_EQ(kill(service, SIGKILL), 0);
  for (int tries = 0; tries < 200 && !gone(service); ++tries) usleep(20000);
  ASSERT_TRUE(gone(service));
  for (const HttpResponse &r :
       {instance_.get(kApi + "temp_getzonestatus"),
        instance_.post(kApi + "temp_getspottemperature", "coordinates=120,80")}) {
    EXPECT_EQ(r.status, 500) << r.headers << r.body;
    EXPECT_EQ(r.content_type, "text/html");
  }
  // The rest of the run stays up, and says why those requests fail.
  const std::string said = "the image-control service exited";
  for (int tries = 0; tries < 250 && instance_.output().find(said) == std::string::npos; ++tries) {
    usleep(20000);
  }
  EXPECT_NE(instance_.output().find(said), std::string::npos) << instance_.output();
  EXPECT_EQ(instance_.get("/selvo/http_cgi/Temperature1.xsd").status, 200);
  EXPECT_EQ(file_text(instance_.state() + "/log/cgi-stderr.log"), "");
}

TEST_F(OwnServe, RefusesASecondRunOnTheSameStateOrPort) {
  std::string out;
  EXPECT_EQ(run_serve({"--port", std::to_string(free_port()), "--state", instance_.state()}, out),
            1);
  EXPECT_NE(out.find("another scripts/serve"), std::string::npos) << out;

  ServeInstance other;  // only for its empty folder
  const std::string other_state = other.folder() + "/state";
  EXPECT_EQ(run_serve({"--port", std::to_string(instance_.port()), "--state", other_state}, out), 1);
  EXPECT_NE(out.find("port " + std::to_string(instance_.port()) + " on 127.0.0.1 is taken"),
            std::string::npos)
      << out;
  EXPECT_FALSE(std::filesystem::exists(other_state + "/run")) << "it started something";

  // The first run is unharmed.
  EXPECT_EQ(instance_.get("/selvo/http_cgi/Isotherm1.xsd").status, 200);
  EXPECT_TRUE(std::filesystem::exists(instance_.state() + "/run/lighttpd.pid"));
}

TEST_F(OwnServe, CtrlCStopsEverythingItStarted) {
  const std::vector<pid_t> started = instance_.started_pids();
  EXPECT_GE(started.size(), 2u);  // at least the bus and lighttpd
  // A terminal's Ctrl-C reaches the whole foreground process group.
  EXPECT_EQ(instance_.stop(SIGINT, true), 130) << instance_.output();
  for (const pid_t pid : started) EXPECT_TRUE(gone(pid)) << "pid " << pid << " still runs";
  EXPECT_FALSE(port_open(instance_.port()));
  EXPECT_FALSE(std::filesystem::exists(instance_.state() + "/run"));
  // The state folder is free again for the next run.
  std::string why;
  EXPECT_TRUE(instance_.start(why)) << why;
}

}  // namespace

namespace {

// The user id a running process runs as (the real one, from /proc).
uid_t uid_of(pid_t pid) {
  const std::string status = file_text("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find("\nUid:");
  return at == std::string::npos ? static_cast<uid_t>(-1)
                                 : static_cast<uid_t>(std::stoul(status.substr(at + 5)));
}

uid_t owner_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// Started as root, the run serves as www-data: lighttpd drops to it, the
// bus and the service are started as it, and the programs it runs make their
// lock files and the store's files as it. A restart keeps the CGI error log
// and completes a store that lost parameters.
TEST_F(OwnServe, ServesAsTheServiceUserAndRepairsItsStateOnRestart) {
  if (geteuid() != 0) GTEST_SKIP() << "only a run started as root changes user";
  const passwd *service_user = getpwnam("www-data");
  ASSERT_NE(service_user, nullptr);
  const uid_t www = service_user->pw_uid;
  for (const char *name : {"lighttpd", "bus", "imagecontrol"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(uid_of(instance_.started_pid(name)), www);
  }
  const std::string state = instance_.state();
  const HttpResponse set = instance_.post(kApi + "iso_setlimits", "upper=90&middle=60&lower=30");
  EXPECT_EQ(set.body, ok_document(Family::Isotherm, "<GeneralSuccess/>"));
  for (const std::string &path :
       {state + "/lock/thermal-isotherm-limits.lock", state + "/tressel.db",
        state + "/tressel.db-wal", state + "/log/cgi-stderr.log"}) {
    EXPECT_EQ(owner_of(path), www) << path;
  }

  // Stopped: the log gets a line, the store loses the limits, and an init
  // killed earlier left its file.
  EXPECT_EQ(instance_.stop(SIGTERM), 143);
  { std::ofstream(state + "/log/cgi-stderr.log", std::ios::app) << "kept\n"; }
  const Environment store_env = {{"TRESSEL_DB", state + "/tressel.db"}};
  ASSERT_EQ(run_command({TOOLS_BIN_DIR "/tresselctl", "delete-group",
                         "root.ImageSource.I0.Sensor.IrIsotherm"},
                        store_env)
                .status,
            0);
  { std::ofstream(state + "/tressel.db.init-12345") << "half"; }

  std::string why;
  ASSERT_TRUE(instance_.start(why)) << why;
  EXPECT_EQ(file_text(state + "/log/cgi-stderr.log"), "kept\n");
  EXPECT_FALSE(std::filesystem::exists(state + "/tressel.db.init-12345"));
  const HttpResponse limits = instance_.get(kApi + "iso_getlimits");
  EXPECT_EQ(limits.body,
            ok_document(Family::Isotherm, "<Success><GetLimitsSuccess><Upper>100</Upper><Middle>50"
                                          "</Middle><Lower>20</Lower></GetLimitsSuccess></Success>"));
  EXPECT_EQ(owner_of(state + "/tressel.db"), www);
}

// Started as root from a checkout the service user cannot reach (a clone
// under /root) and given no state folder, the run keeps its state in a folder
// of that checkout's own under /var/lib/thermal-serve/ rather than refusing
// to start. Here it stops at the port, which the fixture's run holds.
TEST_F(OwnServe, ACheckoutTheServiceUserCannotReachKeepsItsStateUnderVarLib) {
  if (geteuid() != 0) GTEST_SKIP() << "only a run started as root changes user";
  char dir[] = "/tmp/serve-private-XXXXXX";  // 0700: www-data cannot enter
  ASSERT_NE(mkdtemp(dir), nullptr);
  // What the script reads from its checkout before it starts anything.
  const std::string checkout = dir;
  const std::filesystem::path source = std::filesystem::path(SERVE_SCRIPT).parent_path().parent_path();
  for (const char *part : {"scripts", "frontend/include/frontend"}) {
    std::filesystem::create_directories(checkout + "/" + part);
    std::filesystem::copy(source / part, checkout + "/" + part,
                          std::filesystem::copy_options::recursive);
  }
  const CgiResult r = run_command({"/bin/bash", checkout + "/scripts/serve", "--no-build",
                                   "--no-install", "--build-dir", BUILD_DIR, "--port",
                                   std::to_string(instance_.port())},
                                  {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}});
  const std::string out = r.out + r.err;
  std::smatch where;
  const bool noted =
      std::regex_search(out, where, std::regex("the state is in (/var/lib/thermal-serve/[0-9]+)\n"));
  if (noted) {
    EXPECT_TRUE(std::filesystem::is_directory(where[1].str())) << out;
    std::filesystem::remove_all(where[1].str());
  }
  std::filesystem::remove_all(checkout);
  EXPECT_TRUE(noted) << out;
  EXPECT_EQ(r.status, 1) << out;
  EXPECT_NE(out.find("port " + std::to_string(instance_.port()) + " on 127.0.0.1 is taken"),
            std::string::npos)
      << out;
}

}  // namespace
