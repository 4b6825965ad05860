// tresselctl: reads and changes the parameter store from the command line.
// Exit status 0 on success; 1 with a one-line message on standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tressel/store.h"

namespace {

constexpr const char *kUsage =
    "usage: tresselctl get NAME | set NAME VALUE | list [PREFIX] | delete-group GROUP | "
    "lock NAME | unlock NAME | init";

// What `init` seeds into a new store: the camera's defaults. Zone rectangles
// lie inside the 384x288 sensor; Left/Right and Top/Bottom are pixel columns
// and rows, temperatures are in the stored scale.
constexpr TresselParameter kDefaults[] = {
    {"root.ImageSource.I0.Sensor.IrAlarm.TemperatureScale", "Celsius"},
    {"root.ImageSource.I0.Sensor.IrIsotherm.HighLevel", "100"},
    {"root.ImageSource.I0.Sensor.IrIsotherm.MidLevel", "50"},
    {"root.ImageSource.I0.Sensor.IrIsotherm.LowLevel", "20"},
    {"root.ImageSource.I0.Sensor.IrIsotherm.IsothermEnabled", "no"},
    {"root.ImageSource.I0.Sensor.TemperatureZone.T0.Name", "Zone0"},
    {"root.ImageSource.I0.Sensor.TemperatureZone.T0.Left", "0"},
    {"root.ImageSource.I0.Sensor.TemperatureZone.T0.Right", "191"},
    {"root.ImageSource.I0.Sensor.TemperatureZone.T0.Top", "0"},
    {"root.ImageSource.I0.Sensor.TemperatureZone.T0.Bottom", "143"},
    {"root.ImageSource.I0.Sensor.TemperatureZone.T0.AlarmTemperature", "60"},
    {"root.ImageSource.I0.Sensor.TemperatureZone.T0.TemperatureType", "maximum"},
    {"root.ImageSource.I0.Sensor.TemperatureZone.T0.DelayTime", "5"},
    {"root.ImageSource.I0.Sensor.TemperatureZone.T0.DetectionType", "above"},
    {"root.ImageSource.I0.Sensor.TemperatureZone.T1.Name", "Zone1"},
    {"root.ImageSource.I0.Sensor.TemperatureZone.T1.Left", "192"},
    {"root.ImageSource.I0.Sensor.TemperatureZone.T1.Right", "383"},
    {"root.ImageSource.I0.Sensor.TemperatureZone.T1.Top", "0"},
    {"root.ImageSource.I0.Sensor.TemperatureZone.T1.Bottom", "143"},
    {"root.ImageSource.I0.Sensor.TemperatureZone.T1.AlarmTemperature", "5"},
    {"root.ImageSource.I0.Sensor.TemperatureZone.T1.TemperatureType", "minimum"},
    {"root.ImageSource.I0.Sensor.TemperatureZone.T1.DelayTime", "10"},
    {"root.ImageSource.I0.Sensor.TemperatureZone.T1.DetectionType", "below"},
    {"root.ImageSource.I0.Sensor.TemperatureZone.T2.Name", "Zone2"},
    {"root.ImageSource.I0.Sensor.TemperatureZone.T2.Left", "96"},
    {"root.ImageSource.I0.Sensor.TemperatureZone.T2.Right", "287"},
    {"root.ImageSource.I0.Sensor.TemperatureZone.T2.Top", "144"},
    {"root.ImageSource.I0.Sensor.TemperatureZone.T2.Bottom", "287"},
    {"root.ImageSource.I0.Sensor.TemperatureZone.T2.AlarmTemperature", "40"},
    {"root.ImageSource.I0.Sensor.TemperatureZone.T2.TemperatureType", "average"},
    {"root.ImageSource.I0.Sensor.TemperatureZone.T2.DelayTime", "0"},
    {"root.ImageSource.I0.Sensor.TemperatureZone.T2.DetectionType", "above"},
};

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
    error = tressel_init(kDefaults, sizeof kDefaults / sizeof kDefaults[0],
                         kTresselDefaultTimeout);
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
