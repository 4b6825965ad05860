// thermalframe: the latest thermal frame of the simulated camera, for the web
// console, run as CGI. It copies the frame out of the frame file that
// imagecontrold publishes (IMAGECONTROL_FRAMES, or the default path) and
// answers it as application/octet-stream, little-endian:
//
//   "TFRM"                    4 bytes
//   width, height             16-bit each
//   frame number              32-bit: frames the service has published
//   age                       32-bit: milliseconds since the frame was taken
//   width x height pixels     signed 16-bit, row by row from the top left:
//                             apparent temperature in tenths of a degree Celsius
//
// Without a frame source (no file, or one no longer written) it answers
// 503, so that the console shows its placeholder in front of a camera
// whose image comes another way.
#include <sys/uio.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame_file.h"

using namespace frames;

namespace {

// The service writes ten frames a second: one older than this means that
// it stopped.
constexpr uint32_t kMaxAgeMs = 3000;

struct BodyHeader {
  char magic[4];
  uint16_t width, height;
  uint32_t number, age_ms;
};
static_assert(sizeof(BodyHeader) == 16);

uint16_t little_endian(uint16_t value) {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap16(value);
  return value;
}

uint32_t little_endian(uint32_t value) {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap32(value);
  return value;
}

// Writes every byte of the vectors; false when the client went away.
bool write_all(iovec *parts, int count) {
  while (count > 0) {
    const ssize_t n = writev(STDOUT_FILENO, parts, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    size_t done = static_cast<size_t>(n);
    while (count > 0 && done >= parts->iov_len) {
      done -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char *>(parts->iov_base) + done;
      parts->iov_len -= done;
    }
  }
  return true;
}

int answer_text(const char *status, const char *extra_header, const char *text, bool head) {
  char response[256];
  const int n = snprintf(response, sizeof response,
                         "Status: %s\r\nContent-Type: text/plain\r\n%sCache-Control: no-store\r\n"
                         "\r\n%s\n",
                         status, extra_header, head ? "" : text);
  if (n < 0 || static_cast<size_t>(n) >= sizeof response) return 1;
  // Without the text's line break for HEAD.
  iovec part = {response, static_cast<size_t>(n) - (head ? 1 : 0)};
  write_all(&part, 1);
  return 1;
}

}  // namespace

int main() {
  const char *method = getenv("REQUEST_METHOD");
  const bool head = method != nullptr && strcmp(method, "HEAD") == 0;
  if (method == nullptr || (!head && strcmp(method, "GET") != 0)) {
    return answer_text("405 Method Not Allowed", "Allow: GET, HEAD\r\n",
                       "Only GET and HEAD are answered.", false);
  }
  const char *path = getenv("IMAGECONTROL_FRAMES");
  if (path == nullptr || path[0] == '\0') path = kDefaultFramePath;

  // Too large for the stack; untouched pages of it cost nothing.
  static Frame frame;
  switch (frame_read(path, kMaxAgeMs, &frame)) {
    case FrameRead::Ok: break;
    case FrameRead::Missing:
      return answer_text("503 Service Unavailable", "", "No frame source.", head);
    case FrameRead::Stale:
      return answer_text("503 Service Unavailable", "", "The frame source has stopped.", head);
    case FrameRead::Busy:
      return answer_text("503 Service Unavailable", "", "The frame source is busy.", head);
    case FrameRead::Malformed:
      return answer_text("500 Internal Server Error", "", "The frame source is not a frame file.",
                         head);
  }

  const size_t pixel_count = static_cast<size_t>(frame.width) * frame.height;
  const uint64_t age_ms = (monotonic_ns() - frame.published_ns) / 1000000u;
  BodyHeader body = {{'T', 'F', 'R', 'M'},
                     little_endian(frame.width),
                     little_endian(frame.height),
                     little_endian(static_cast<uint32_t>(frame.sequence / 2)),
                     little_endian(static_cast<uint32_t>(age_ms))};
  if constexpr (std::endian::native == std::endian::big) {
    for (size_t i = 0; i < pixel_count; ++i) {
      frame.pixels[i] = static_cast<int16_t>(little_endian(static_cast<uint16_t>(frame.pixels[i])));
    }
  }
  const size_t length = sizeof body + pixel_count * sizeof(int16_t);
  char headers[160];
  const int n = snprintf(headers, sizeof headers,
                         "Status: 200 OK\r\nContent-Type: application/octet-stream\r\n"
                         "Content-Length: %zu\r\nCache-Control: no-store\r\n\r\n",
                         length);
  if (n < 0 || static_cast<size_t>(n) >= sizeof headers) return 1;
  iovec parts[] = {{headers, static_cast<size_t>(n)},
                   {&body, sizeof body},
                   {frame.pixels, pixel_count * sizeof(int16_t)}};
  return write_all(parts, head ? 1 : 3) ? 0 : 1;
}
