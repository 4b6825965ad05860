// Output capture and response checks of the fuzz targets.
#include "harness.h"

#include <libxml/parser.h>
#include <libxml/SAX2.h>
#include <sanitizer/common_interface_defs.h>
#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fuzz {

namespace {

constexpr std::string_view kHeader = "Status: 200 OK\r\nContent-Type: text/xml\r\n\r\n";

// The descriptors the code under test writes to, and the real ones they
// stand in for while it runs.
struct Descriptors {
  int out = -1;  // memory file behind descriptor 1
  int err = -1;  // memory file behind descriptor 2
  int real_out = -1;
  int real_err = -1;
  bool capturing = false;
};
Descriptors fds;

void quiet_xml(void *, const char *, ...) {}

void set_up() {
  if (fds.out >= 0) return;
  fds.out = memfd_create("fuzz-stdout", 0);
  fds.err = memfd_create("fuzz-stderr", 0);
  fds.real_out = dup(STDOUT_FILENO);
  fds.real_err = dup(STDERR_FILENO);
  if (fds.out < 0 || fds.err < 0 || fds.real_out < 0 || fds.real_err < 0) {
    perror("fuzz harness: descriptors");
    abort();
  }
  // Sanitizer reports go to the real standard error even while descriptor 2
  // is caught.
  __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(fds.real_err)));
  xmlInitParser();
  xmlSetGenericErrorFunc(nullptr, quiet_xml);
}

// Puts the real descriptors back; what was caught stays in the memory files.
void restore() {
  if (!fds.capturing) return;
  fflush(stdout);
  fflush(stderr);
  dup2(fds.real_out, STDOUT_FILENO);
  dup2(fds.real_err, STDERR_FILENO);
  fds.capturing = false;
}

// Takes what a memory file holds and empties it.
std::string drain(int fd) {
  const off_t size = lseek(fd, 0, SEEK_END);
  std::string bytes(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (!bytes.empty() && pread(fd, bytes.data(), bytes.size(), 0) != size) {
    fail("cannot read the caught output");
  }
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) fail("cannot empty the caught output");
  return bytes;
}

// What the parser reports as it reads a document; no tree is built, which
// saves most of the parser's allocations.
struct Reading {
  int depth = 0;
  std::string root;
  std::string body;
  std::vector<const char *> wanted;
  std::vector<std::string> texts;
  std::vector<bool> done;
  int capturing = -1;  // index into `wanted` of the element being read
  int capture_depth = 0;
  std::string error;
};

void on_start(void *context, const xmlChar *tag, const xmlChar **) {
  auto *r = static_cast<Reading *>(context);
  const char *name = reinterpret_cast<const char *>(tag);
  ++r->depth;
  if (r->depth == 1) r->root = name;
  if (r->depth == 2 && r->body.empty()) r->body = name;
  for (size_t i = 0; r->capturing < 0 && i < r->wanted.size(); ++i) {
    if (!r->done[i] && strcmp(name, r->wanted[i]) == 0) {
      r->capturing = static_cast<int>(i);
      r->capture_depth = r->depth;
    }
  }
}

void on_end(void *context, const xmlChar *) {
  auto *r = static_cast<Reading *>(context);
  if (r->capturing >= 0 && r->depth == r->capture_depth) {
    r->done[r->capturing] = true;
    r->capturing = -1;
  }
  --r->depth;
}

void on_characters(void *context, const xmlChar *text, int length) {
  auto *r = static_cast<Reading *>(context);
  if (r->capturing >= 0) r->texts[r->capturing].append(reinterpret_cast<const char *>(text), length);
}

void on_error(void *context, const char *format, ...) {
  auto *r = static_cast<Reading *>(context);  // the parser hands errors our data too
  if (!r->error.empty()) return;
  char message[256];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  r->error = message;
}

// Reads `document` with one parser context kept for the whole process: made
// afresh for every document, its allocations cost more than the reading.
bool read_document(std::string_view document, Reading *reading) {
  static xmlSAXHandler sax = [] {
    xmlSAXHandler handler = {};
    handler.startElement = on_start;
    handler.endElement = on_end;
    handler.characters = on_characters;
    handler.warning = on_error;
    handler.error = on_error;
    handler.fatalError = on_error;
    return handler;
  }();
  static xmlParserCtxt *parser = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
  if (parser == nullptr || xmlCtxtResetPush(parser, nullptr, 0, nullptr, nullptr) != 0) {
    fail("cannot make an XML parser");
  }
  parser->userData = reading;
  const int result =
      xmlParseChunk(parser, document.data(), static_cast<int>(document.size()), 1);
  return result == 0 && parser->wellFormed != 0;
}

}  // namespace

}  // namespace fuzz

// A sanitizer report from inside the code under test: libFuzzer's own words
// about it (and where it kept the input) must reach the real standard error.
extern "C" void __asan_on_error() { fuzz::restore(); }
extern "C" void __ubsan_on_report() { fuzz::restore(); }

namespace fuzz {

void begin_capture() {
  set_up();
  fflush(stdout);
  fflush(stderr);
  dup2(fds.out, STDOUT_FILENO);
  dup2(fds.err, STDERR_FILENO);
  fds.capturing = true;
}

std::string end_capture() {
  restore();
  const std::string err = drain(fds.err);
  std::string out = drain(fds.out);
  if (!err.empty()) {
    fail("wrote to standard error: \"%s\"\nstandard output: \"%s\"", printable(err).c_str(),
         printable(out).c_str());
  }
  return out;
}

void fail(const char *format, ...) {
  restore();
  va_list args;
  va_start(args, format);
  const int fd = fds.real_err >= 0 ? fds.real_err : STDERR_FILENO;
  dprintf(fd, "\n==FUZZ FINDING== ");
  vdprintf(fd, format, args);
  dprintf(fd, "\n");
  va_end(args);
  abort();
}

namespace {

std::string folder_to_remove;

void remove_folder() {
  if (DIR *dir = opendir(folder_to_remove.c_str())) {
    while (const dirent *entry = readdir(dir)) {
      if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
        unlink((folder_to_remove + "/" + entry->d_name).c_str());
      }
    }
    closedir(dir);
  }
  rmdir(folder_to_remove.c_str());
}

}  // namespace

std::string temporary_folder(const char *prefix) {
  if (!folder_to_remove.empty()) fail("one temporary folder per process");
  std::string path = std::string("/tmp/") + prefix + "-XXXXXX";
  if (mkdtemp(path.data()) == nullptr) fail("cannot make a folder in /tmp");
  folder_to_remove = path;
  atexit(remove_folder);
  return path;
}

std::string printable(std::string_view bytes) {
  std::string text;
  for (const unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
      text += static_cast<char>(c);
    } else {
      char escaped[5];
      snprintf(escaped, sizeof escaped, "\\x%02x", c);
      text += escaped;
    }
  }
  return text;
}

std::string as_parsed(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

void expect_nothing(std::string_view out) {
  if (!out.empty()) fail("wrote where nothing was due: \"%s\"", printable(out).c_str());
}

Response expect_response(std::string_view out, std::string_view root,
                         std::initializer_list<const char *> elements) {
  const auto shown = [&] { return printable(out); };
  if (!out.starts_with(kHeader)) fail("response without its CGI header: \"%s\"", shown().c_str());
  const std::string_view document = out.substr(kHeader.size());
  if (!document.ends_with("\r\n")) fail("response not ended by CR LF: \"%s\"", shown().c_str());

  Reading reading;
  reading.wanted.assign(elements.begin(), elements.end());
  reading.texts.resize(elements.size());
  reading.done.resize(elements.size());
  if (!read_document(document, &reading)) {
    fail("document not well-formed (%s): \"%s\"", reading.error.c_str(), shown().c_str());
  }
  if (reading.root != root) {
    fail("root element is not %.*s: \"%s\"", static_cast<int>(root.size()), root.data(),
         shown().c_str());
  }
  Response response;
  response.body = reading.body;
  response.texts = std::move(reading.texts);
  return response;
}

}  // namespace fuzz
