// tresselctl: reads and changes the parameter store from the command line.
// Exit status 0 on success; 1 with a one-line message on standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/store_params.h"
#include "tressel/store.h"

namespace {

constexpr const char *kUsage =
    "usage: tresselctl get NAME | set NAME VALUE | list [PREFIX] | delete-group GROUP | "
    "lock NAME | unlock NAME | init";

// What `init` seeds into a new store: the camera's defaults. Zone rectangles
// lie inside the 384x288 sensor; Left/Right and Top/Bottom are pixel columns
// and rows, temperatures are in the stored scale.
constexpr TresselParameter kSettings[] = {
    {kTemperatureScaleParam, "Celsius"},
    {kHighLevelParam, "100"},
    {kMidLevelParam, "50"},
    {kLowLevelParam, "20"},
    {kIsothermEnabledParam, "no"},
};
// Zones T0 to T2, their fields in ZoneField order; no Emissivity (95).
constexpr const char *kZones[][ZONE_EMISSIVITY] = {
    {"Zone0", "0", "191", "0", "143", "60", "maximum", "5", "above"},
    {"Zone1", "192", "383", "0", "143", "5", "minimum", "10", "below"},
    {"Zone2", "96", "287", "144", "287", "40", "average", "0", "above"},
};
constexpr size_t kZoneDefaults = sizeof kZones / sizeof kZones[0] * ZONE_EMISSIVITY;
constexpr size_t kDefaultCount = sizeof kSettings / sizeof kSettings[0] + kZoneDefaults;

// The defaults in seeding order: the settings, then each zone's fields.
struct Defaults {
  TresselParameter parameters[kDefaultCount];
  char zone_names[kZoneDefaults][kTresselMaxName + 1];
};

int32_t fill_defaults(Defaults *d) {
  size_t n = 0;
  for (const TresselParameter &setting : kSettings) d->parameters[n++] = setting;
  size_t z = 0;
  for (int32_t zone = 0; zone < static_cast<int32_t>(sizeof kZones / sizeof kZones[0]); ++zone) {
    for (int32_t field = 0; field < ZONE_EMISSIVITY; ++field, ++z) {
      char(&name)[kTresselMaxName + 1] = d->zone_names[z];
      if (zone_parameter_name(name, sizeof name, zone, kZoneFieldNames[field]) != 0) {
        return TRESSEL_INVALID;
      }
      d->parameters[n++] = {name, kZones[zone][field]};
    }
  }
  return TRESSEL_OK;
}

int fail(const char *command, const char *argument, int32_t error) {
  const char *text = tressel_error_text(error);
  if (error == TRESSEL_NOT_FOUND) {
    text = strcmp(command, "delete-group") == 0 ? "no such group" : "no such parameter";
  }
  if (error == TRESSEL_UNAVAILABLE) {
    fprintf(stderr, "tresselctl: %s%s%s: %s (%s)\n", command, argument ? " " : "",
            argument ? argument : "", text, tressel_path());
  } else {
    fprintf(stderr, "tresselctl: %s%s%s: %s\n", command, argument ? " " : "",
            argument ? argument : "", text);
  }
  return 1;
}

void print_parameter(const char *name, const char *value, void * /*context*/) {
  printf("%s=%s\n", name, value);
}

int usage() {
  fprintf(stderr, "%s\n", kUsage);
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return usage();
  const char *command = argv[1];
  const int operands = argc - 2;
  const char *first = operands > 0 ? argv[2] : nullptr;
  int32_t error = TRESSEL_OK;
  if (strcmp(command, "get") == 0 && operands == 1) {
    char *value = nullptr;
    error = tressel_get(first, kTresselDefaultTimeout, &value);
    if (error == TRESSEL_OK) {
      printf("%s\n", value);
      free(value);
    }
  } else if (strcmp(command, "set") == 0 && operands == 2) {
    error = tressel_set(first, argv[3], kTresselDefaultTimeout);
  } else if (strcmp(command, "list") == 0 && operands <= 1) {
    error = tressel_list(first, print_parameter, nullptr, kTresselDefaultTimeout);
  } else if (strcmp(command, "delete-group") == 0 && operands == 1) {
    error = tressel_delete_group(first, kTresselDefaultTimeout);
  } else if (strcmp(command, "lock") == 0 && operands == 1) {
    error = tressel_set_read_only(first, true, kTresselDefaultTimeout);
  } else if (strcmp(command, "unlock") == 0 && operands == 1) {
    error = tressel_set_read_only(first, false, kTresselDefaultTimeout);
  } else if (strcmp(command, "init") == 0 && operands == 0) {
    static Defaults defaults;
    error = fill_defaults(&defaults);
    if (error == TRESSEL_OK) {
      error = tressel_init(defaults.parameters, kDefaultCount, kTresselDefaultTimeout);
    }
  } else {
    return usage();
  }
  if (error != TRESSEL_OK) return fail(command, first, error);
  // Output that could not be written is a failure too (a full disk, a closed pipe).
  if (fflush(stdout) != 0) {
    fprintf(stderr, "tresselctl: %s: cannot write the output\n", command);
    return 1;
  }
  return 0;
}
