#include "parser_fixture.h"

QuilletCalls quillet_calls;

extern "C" {
int __real_CGI_save_env(void);
void __real_CGI_cleanup(void);

int __wrap_CGI_save_env(void) {
  ++quillet_calls.save_env;
  return __real_CGI_save_env();
}

void __wrap_CGI_cleanup(void) {
  ++quillet_calls.cleanup;
  fflush(stdout);
  quillet_calls.written_before_cleanup = ftell(stdout);
  __real_CGI_cleanup();
}
}
