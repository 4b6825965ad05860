// The parameter-store client library the programs link (libtressel).
#pragma once

#include <cstdint>

extern "C" {
// Options of every store call: twelve 32-bit words. cli_resetOptions fills
// it; the programs then set single words (frontend/store_options.h).
struct ParamStoreOptions {
  int32_t word[12];
};

// Every call writes *error: 0 on success, anything else on failure.
int cli_resetOptions(ParamStoreOptions *options);
// The value as a text the caller releases with free().
char *cli_getCustomParam(const char *name, ParamStoreOptions *options, int32_t *error);
int cli_setCustomParam(const char *name, const char *value, ParamStoreOptions *options,
                       int32_t *error);
int cli_deleteGroup(const char *group, ParamStoreOptions *options, int32_t *error);
}

static_assert(sizeof(ParamStoreOptions) == 48, "the store takes a 48-byte options record");
