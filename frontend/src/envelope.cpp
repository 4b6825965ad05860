// The response envelope: CGI header, XML declaration, root element, body.
#include "frontend/envelope.h"

#include <array>
#include <cstdio>

namespace {

// The supported versions, each paired with the deprecated flag at the same index; the
// static_assert keeps the two lists the same length. Entry 0 is what default_schema_version
// returns.
constexpr std::array<SchemaVersion, 1> kVersions = {1.0f};
constexpr std::array<const char *, 1> kDeprecated = {"false"};
static_assert(kVersions.size() == kDeprecated.size());

// The CGI header ends in an empty line, so it must be the first thing on standard output, before
// the XML declaration.
constexpr const char kHeader[] = "Status: 200 OK\r\nContent-Type: text/xml\r\n\r\n";
constexpr const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

#define XSI_NAMESPACE "http://www.w3.org/2001/XMLSchema-instance"

// The start tag is split so that the version can be printed between root_start and root_tail.
struct Flavour {
  const char *root_start;  // up to the version
  const char *root_tail;   // namespace and schema location, closing the start tag
  const char *root_end;
};

// Indexed by the ResponseFlavour value: entry 0 is temperature, entry 1 is isotherm.
constexpr Flavour kFlavours[] = {
    {"<TemperatureResponse SchemaVersion=\"",
     "\" xmlns:xsi=\"" XSI_NAMESPACE "\" xsi:noNamespaceSchemaLocation=\"http://" SCHEMA_LOCATION_HOST
     "/selvo/http_cgi/Temperature1.xsd\">",
     "</TemperatureResponse>"},
    {"<IsothermResponse SchemaVersion=\"",
     "\" xmlns:xsi=\"" XSI_NAMESPACE "\" xsi:noNamespaceSchemaLocation=\"http://" SCHEMA_LOCATION_HOST
     "/selvo/http_cgi/Isotherm1.xsd\">",
     "</IsothermResponse>"},
};

// Every writer in this file reads this state, so a parser must set the flavour before anything is
// written.
ResponseFlavour current_flavour = RESPONSE_TEMPERATURE;

// Any flavour other than RESPONSE_ISOTHERM picks entry 0, so the index always stays within the two
// entries.
const Flavour &flavour() { return kFlavours[current_flavour == RESPONSE_ISOTHERM ? 1 : 0]; }

void send_general_error(const char *description, int32_t code, SchemaVersion version) {
  write_response_start(version);
  write_general_error(description, code);
  write_response_end();
}

}  // namespace

const SchemaVersionTable schema_version_table = {
    static_cast<int32_t>(kVersions.size()), kDeprecated.data(), kVersions.data()};

void set_response_flavour(ResponseFlavour flavour) { current_flavour = flavour; }

SchemaVersion default_schema_version() { return schema_version_table.version[0]; }

int32_t find_schema_version_in(const SchemaVersionTable &table, int32_t major,
                               SchemaVersion *found) {
  if (table.count <= 0) return -1;
  // Stays 0.0 when no entry matches, which is why an entry of 0.0 can never be chosen.
  SchemaVersion candidate = 0.0f;
  // Every entry is visited, so of several entries with the same major version
  // the last one wins.
  for (int32_t i = 0; i < table.count; ++i) {
    // The cast truncates: for major 1, an entry of 1.0 matches and 1.9 would match too, while 2.0
    // does not.
    if (static_cast<int32_t>(table.version[i]) == major) candidate = table.version[i];
  }
  if (candidate == 0.0f) return -1;
  *found = candidate;
  return 0;
}

int32_t find_schema_version(int32_t major, SchemaVersion *found) {
  return find_schema_version_in(schema_version_table, major, found);
}

void write_response_start(SchemaVersion version) {
  const Flavour &f = flavour();
  // %.1f prints 1.0f as "1.0", the text clients see in SchemaVersion.
  printf("%s%s\r\n%s%.1f%s", kHeader, kDeclaration, f.root_start, static_cast<double>(version),
         f.root_tail);
}

void write_general_error(const char *description, int32_t code) {
  // The description is an argument rather than the format, so a null one prints as empty text.
  printf("%s%s%d%s%s%s%s%s", "<GeneralError>", "<ErrorCode>", code, "</ErrorCode>",
         "<ErrorDescription>", description ? description : "", "</ErrorDescription>",
         "</GeneralError>");
}

// The flavour must not change between the start of a response and its end, or the closing tag
// would not match the root.
void write_response_end() { printf("%s\r\n", flavour().root_end); }

void send_success(const char *body, SchemaVersion version) {
  write_response_start(version);
  fputs(body ? body : "", stdout);  // output data, never a format
  write_response_end();
}

void send_error(const char *description, SchemaVersion version) {
  send_general_error(description, ERR_GENERAL, version);
}

void send_range_error(const char *description, SchemaVersion version) {
  send_general_error(description, ERR_OUT_OF_RANGE, version);
}

void send_schema_version_error(const char *description, SchemaVersion version) {
  send_general_error(description, ERR_ILLEGAL_SCHEMA_VERSION, version);
}
