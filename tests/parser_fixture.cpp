/*
 * Linker-wrapped versions of CGI_save_env and CGI_cleanup count each call and, just before the
 * real cleanup runs, record how far standard output has been written. capture_parse resets those
 * counts, sends standard output to an anonymous memory file, runs the parser, restores the saved
 * descriptor, and reads the whole file back with pread from offset zero, so the file's write
 * position never needs rewinding.
 */
#include "parser_fixture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

QuilletCalls quillet_calls;

extern "C" {
int __real_CGI_save_env(void);
void __real_CGI_cleanup(void);

int __wrap_CGI_save_env(void) {
  ++quillet_calls.save_env;
  return __real_CGI_save_env();
}

// Standard output is a memory file here (capture_parse): its offset is what
// has been written.
void __wrap_CGI_cleanup(void) {
  ++quillet_calls.cleanup;
  // Flushing first moves bytes still held in the stdio buffer into the file, so the recorded
  // offset counts them.
  fflush(stdout);
  quillet_calls.written_before_cleanup = lseek(STDOUT_FILENO, 0, SEEK_CUR);
  __real_CGI_cleanup();
}
}

ParseOutcome capture_parse(int32_t (*parse)(void *), void *request) {
  ParseOutcome outcome{INT32_MIN, ""};
  fflush(stdout);
  const int file = memfd_create("parser-stdout", MFD_CLOEXEC);
  const int saved = dup(STDOUT_FILENO);
  if (file < 0 || saved < 0 || dup2(file, STDOUT_FILENO) < 0) {
    ADD_FAILURE() << "standard output could not be redirected";
    if (file >= 0) close(file);
    if (saved >= 0) close(saved);
    return outcome;
  }
  quillet_calls = {};
  outcome.result = parse(request);
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);

  char buf[4096];
  ssize_t n;
  off_t at = 0;
  while ((n = pread(file, buf, sizeof buf, at)) > 0) {
    outcome.out.append(buf, static_cast<size_t>(n));
    at += n;
  }
  if (n < 0) ADD_FAILURE() << "the captured output could not be read";
  close(file);
  return outcome;
}
