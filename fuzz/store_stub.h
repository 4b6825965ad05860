// The parameter store as the programs that only read it see it, for the
// targets that run those programs whole: each target serves its own texts
// through cli_getCustomParam; the rest of the store is here. Resetting marks
// the options as the library would; a write or a delete is a finding.
#pragma once

#include <string>

#include "frontend/tressel.h"

namespace fuzz {

// Whether `options` came from cli_resetOptions and were left as it made them.
bool options_reset(const ParamStoreOptions *options);

// `text` as cli_getCustomParam hands a value out: a copy the caller frees.
char *stored_copy(const std::string &text);

// The environment of a GET request without a query string, the programs'
// request locks in a folder of this process's own named after `target`.
void get_request_environment(const char *target);

}  // namespace fuzz
