// temp_getzones and temp_gettemperaturescale, their whole programs,
// answering from a store stub that holds the fuzzed parameters: every answer
// must be one well-formed document that carries the stored texts faithfully,
// or the program's failure answer.
//
// Input: lines "name=value" (each ends at its first NUL, as a store's texts
// do; of a repeated name the first counts), and lines "!name" that make the
// read of that name fail (error 3, the store unreadable).
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "frontend/store_params.h"
#include "frontend/tressel.h"
#include "harness.h"
#include "store_stub.h"

// The programs' entry points, renamed for this target (see CMakeLists.txt).
int temp_getzones_main();
int temp_gettemperaturescale_main();

namespace {

std::map<std::string, std::string> parameters;
std::set<std::string> unreadable;

const std::string *stored(const std::string &name) {
  const auto it = parameters.find(name);
  return it == parameters.end() ? nullptr : &it->second;
}

// Runs one program; checks its one response, its exit status and, for a
// failure, its description. Returns the response.
fuzz::Response run(int (*program)(), const char *failure,
                   std::initializer_list<const char *> elements) {
  int status = -1;
  const std::string out = fuzz::captured([&] { status = program(); });
  const fuzz::Response response = fuzz::expect_response(out, "TemperatureResponse", elements);
  const bool success = response.body == "Success";
  FUZZ_CHECK(status == (success ? 0 : 1), "exit status %d after <%s>", status,
             response.body.c_str());
  if (!success) {
    FUZZ_CHECK(response.body == "GeneralError" && response.texts.back() == failure,
               "answered <%s> \"%s\"", response.body.c_str(), response.texts.back().c_str());
  }
  return response;
}

}  // namespace

extern "C" char *cli_getCustomParam(const char *name, ParamStoreOptions *options, int32_t *error) {
  FUZZ_CHECK(fuzz::options_reset(options), "read with options that were not reset");
  const std::string key = name;
  const std::string *value = stored(key);
  if (unreadable.count(key) != 0 || value == nullptr) {
    *error = value == nullptr ? 1 : 3;
    return nullptr;
  }
  *error = 0;
  return fuzz::stored_copy(*value);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // temp_getzones takes the zones' request lock: in a folder of our own.
  fuzz::get_request_environment("temperature-store-texts-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  parameters.clear();
  unreadable.clear();
  std::string_view rest(reinterpret_cast<const char *>(data), size);
  while (!rest.empty()) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    if (line.starts_with("!")) {
      line.remove_prefix(1);
      unreadable.emplace(line.substr(0, line.find('\0')));
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    parameters.emplace(name.substr(0, name.find('\0')), value.substr(0, value.find('\0')));
  }

  // The scale comes back as stored; a plain word always does.
  const fuzz::Response scale = run(temp_gettemperaturescale_main, "Could not get temperature scale.",
                                   {"TemperatureScale", "ErrorDescription"});
  const std::string *word = stored(kTemperatureScaleParam);
  if (scale.body == "Success") {
    FUZZ_CHECK(word != nullptr && scale.texts[0] == fuzz::as_parsed(*word),
               "scale \"%s\" answered as \"%s\"", word ? fuzz::printable(*word).c_str() : "(none)",
               fuzz::printable(scale.texts[0]).c_str());
  } else if (word != nullptr && unreadable.count(kTemperatureScaleParam) == 0) {
    constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const bool plain = !word->empty() && word->size() <= 10 &&
                       word->find_first_not_of(kLetters) == std::string::npos;
    FUZZ_CHECK(!plain, "the scale \"%s\" refused", word->c_str());
  }

  // The first zone reported is a group of the store, its name as stored.
  const fuzz::Response zones =
      run(temp_getzones_main, "Could not get zones.", {"ZoneId", "Name", "ErrorDescription"});
  if (zones.body == "Success" && !zones.texts[0].empty()) {
    const std::string &id = zones.texts[0];
    FUZZ_CHECK(id.size() == 1 && id[0] >= '0' && id[0] < '0' + kZoneCount, "zone id %s",
               fuzz::printable(id).c_str());
    char name[256];
    zone_parameter_name(name, sizeof name, id[0] - '0', kZoneFieldNames[ZONE_NAME]);
    const std::string *stored_name = stored(name);
    FUZZ_CHECK(stored_name != nullptr && zones.texts[1] == fuzz::as_parsed(*stored_name),
               "zone %s named \"%s\"", id.c_str(), fuzz::printable(zones.texts[1]).c_str());
  }
  return 0;
}
