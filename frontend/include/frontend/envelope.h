// The XML response envelope, its error codes and the schema-version table.
#pragma once

#include <cstdint>

// A schema version as the envelope prints it ("%.1f"); its integer part is
// the major version a client asks for.
using SchemaVersion = float;

// Root element and schema file of every document a program writes.
enum ResponseFlavour : int32_t {
  RESPONSE_TEMPERATURE = 0,  // <TemperatureResponse>, Temperature1.xsd
  RESPONSE_ISOTHERM = 1,     // <IsothermResponse>, Isotherm1.xsd
};

enum ErrorCode : int32_t {
  ERR_GENERAL = 10,
  ERR_OUT_OF_RANGE = 20,
  ERR_ILLEGAL_SCHEMA_VERSION = 40,
};

struct SchemaVersionTable {
  int32_t count;
  const char *const *deprecated;  // per entry, "true" or "false"
  const SchemaVersion *version;   // per entry; entry 0 is the default
};

// The versions this build supports, the same for both families.
extern const SchemaVersionTable schema_version_table;

// Fixes the flavour for the rest of the run. Each family's parser sets its own
// before it can write anything; the default is RESPONSE_TEMPERATURE.
void set_response_flavour(ResponseFlavour flavour);

SchemaVersion default_schema_version();

// Finds the version whose integer part is `major` (the last matching entry
// wins; an entry of 0.0 is never chosen). 0 and *found set, or -1 and *found
// untouched.
int32_t find_schema_version(int32_t major, SchemaVersion *found);
int32_t find_schema_version_in(const SchemaVersionTable &table, int32_t major,
                               SchemaVersion *found);

// Building blocks of the sends below; nothing else calls them.
void write_response_start(SchemaVersion version);
void write_general_error(const char *description, int32_t code);
void write_response_end();

// Each writes one whole response to standard output. Bodies and descriptions
// are written verbatim: never formats, never escaped.
void send_success(const char *body, SchemaVersion version);
void send_error(const char *description, SchemaVersion version);
void send_range_error(const char *description, SchemaVersion version);
void send_schema_version_error(const char *description, SchemaVersion version);
