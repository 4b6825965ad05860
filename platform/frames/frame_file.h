// The frame file: how the simulated image-control service hands its thermal
// frames to the frame program of the web console. The service rewrites one
// file in shared memory (tmpfs) in place at every frame; readers copy the
// latest frame out of it. Nothing reaches a disk, and a frame costs the
// service one pass over its pixels.
//
// Layout, in the host's byte order: a FrameHeader, then width x height
// signed 16-bit pixels, row by row from the top left, each the apparent
// temperature in tenths of a degree Celsius. The header's sequence is odd
// while the writer changes the frame: a reader that sees it odd, or changed
// after its copy, copied a frame in the middle of a rewrite and reads again.
#pragma once

#include <cstddef>
#include <cstdint>

namespace frames {

constexpr char kFrameMagic[8] = {'T', 'F', 'R', 'A', 'M', 'E', '0', '1'};

struct FrameHeader {
  char magic[8];
  uint32_t sequence;      // frames published so far, times two; odd during a write
  uint16_t width, height;
  uint64_t published_ns;  // CLOCK_MONOTONIC at the last completed frame
};
static_assert(sizeof(FrameHeader) == 24);

// Frames larger than this are refused by readers, whose buffers are fixed.
constexpr int kMaxFrameWidth = 1024;
constexpr int kMaxFrameHeight = 768;
constexpr size_t kMaxFramePixels = static_cast<size_t>(kMaxFrameWidth) * kMaxFrameHeight;

// Pixel values: tenths of a degree, held within the 16-bit range
// (-3276.8 to 3276.7 degrees); a missing reading (NaN) is the lowest value.
int16_t tenths_of_degree(float celsius);

// The file a reader finds when nothing else is named.
constexpr char kDefaultFramePath[] = "/dev/shm/imagecontrol-frames";

struct FrameWriter {
  int fd = -1;
  FrameHeader *header = nullptr;  // the mapped file; the pixels follow it
  size_t size = 0;
  bool published = false;       // the file is in place under its name
  char path[256] = {};
  char temporary_path[280] = {};
};

// Creates the frame file for frames of width x height (replacing one left
// behind). It appears under `path` only with its first frame, so that a
// reader never finds it without one. 0, or -1 with errno set.
int frame_writer_open(FrameWriter *writer, const char *path, int width, int height);
// Publishes one frame of width x height temperatures in degrees Celsius,
// row by row. 0, or -1 with errno set when the file could not be put in
// place (the frame is then in the file all the same).
int frame_writer_publish(FrameWriter *writer, const float *celsius);
// Removes the file and releases everything: readers then find no frame.
void frame_writer_close(FrameWriter *writer);

struct Frame {
  uint32_t sequence;      // even
  uint16_t width, height;
  uint64_t published_ns;
  int16_t pixels[kMaxFramePixels];
};

enum class FrameRead : uint8_t {
  Ok,
  Missing,    // no file, or one that cannot be read
  Malformed,  // not a frame file, or one of another size than its header says
  Busy,       // rewritten during every copy
  Stale,      // its last frame is older than the reader accepts: no writer any more
};

// Copies the latest frame of the file at `path` into `frame`, when it was
// published at most max_age_ms ago. `frame` is complete only for Ok.
FrameRead frame_read(const char *path, uint32_t max_age_ms, Frame *frame);

// CLOCK_MONOTONIC in nanoseconds, the clock of published_ns.
uint64_t monotonic_ns();

}  // namespace frames
