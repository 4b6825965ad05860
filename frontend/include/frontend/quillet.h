// The CGI request library the programs link (libquillet): captures the
// request's parameters and answers lookups by name.
#pragma once

extern "C" {
// Captures this run's request. 0 on success, anything else on failure.
int CGI_save_env(void);
// The value of a parameter, or null when the request has none. Valid until the
// next call into the library.
const char *CGI_get_value(const char *name);
// Releases what CGI_save_env captured.
void CGI_cleanup(void);
}
