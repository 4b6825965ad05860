// The frame file: the service's writer and the readers' copy.
#include "frame_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace frames {

namespace {

// A write takes a fraction of a millisecond every 100 ms (a few in a
// sanitizer build), so a copy that overlaps one is rare and one a
// millisecond later succeeds; copies fail for this long only when something
// rewrites the file without pause.
constexpr uint64_t kBusyForNs = 250'000'000;
constexpr timespec kRetryAfter = {0, 1'000'000};

size_t file_size(int width, int height) {
  return sizeof(FrameHeader) + static_cast<size_t>(width) * height * sizeof(int16_t);
}

// Reads exactly `size` bytes at `offset`; false on a short read or error.
bool read_at(int fd, void *into, size_t size, off_t offset) {
  char *to = static_cast<char *>(into);
  while (size > 0) {
    const ssize_t n = pread(fd, to, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    to += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// One consistent copy from the open file: Ok, Malformed, or Busy when the
// writer was at work during it.
FrameRead copy_once(int fd, size_t size, Frame *frame) {
  FrameHeader before, after;
  if (!read_at(fd, &before, sizeof before, 0)) return FrameRead::Malformed;
  if (memcmp(before.magic, kFrameMagic, sizeof kFrameMagic) != 0 || before.width == 0 ||
      before.height == 0 || before.width > kMaxFrameWidth || before.height > kMaxFrameHeight ||
      size != file_size(before.width, before.height)) {
    return FrameRead::Malformed;
  }
  if (before.sequence % 2 != 0) return FrameRead::Busy;
  // Each read is a system call of its own; the fences keep the pixel copy
  // between the two header reads on processors that reorder loads, so that
  // the second one sees any write that touched the pixels copied.
  __atomic_thread_fence(__ATOMIC_ACQUIRE);
  const size_t pixels = static_cast<size_t>(before.width) * before.height;
  if (!read_at(fd, frame->pixels, pixels * sizeof(int16_t), sizeof before)) {
    return FrameRead::Malformed;
  }
  __atomic_thread_fence(__ATOMIC_ACQUIRE);
  if (!read_at(fd, &after, sizeof after, 0)) return FrameRead::Malformed;
  if (after.sequence != before.sequence) return FrameRead::Busy;
  frame->sequence = before.sequence;
  frame->width = before.width;
  frame->height = before.height;
  frame->published_ns = before.published_ns;
  return FrameRead::Ok;
}

}  // namespace

int16_t tenths_of_degree(float celsius) {
  // No libm call, which would cost the frame program a library to load. A
  // NaN fails the first comparison and becomes the lowest value.
  float tenths = celsius * 10.0f;
  tenths = tenths >= -32768.0f ? tenths : -32768.0f;
  tenths = tenths <= 32767.0f ? tenths : 32767.0f;
  // Half away from zero.
  return static_cast<int16_t>(tenths + (tenths < 0.0f ? -0.5f : 0.5f));
}

uint64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

int frame_writer_open(FrameWriter *w, const char *path, int width, int height) {
  *w = FrameWriter{};
  if (width <= 0 || height <= 0 || width > kMaxFrameWidth || height > kMaxFrameHeight) {
    errno = EINVAL;
    return -1;
  }
  int n = snprintf(w->path, sizeof w->path, "%s", path);
  if (n < 0 || static_cast<size_t>(n) >= sizeof w->path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // Made under another name in the same folder and renamed into place.
  n = snprintf(w->temporary_path, sizeof w->temporary_path, "%s.%ld", path,
               static_cast<long>(getpid()));
  if (n < 0 || static_cast<size_t>(n) >= sizeof w->temporary_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  w->size = file_size(width, height);
  // A new file of its own, never one that is there already: in a folder
  // others can write to (/dev/shm), a link planted at the name would
  // otherwise have this process truncate and chmod the file it points to.
  // What an earlier process of the same number left is removed first.
  constexpr int kCreate = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  w->fd = open(w->temporary_path, kCreate, 0644);
  if (w->fd < 0 && errno == EEXIST && unlink(w->temporary_path) == 0) {
    w->fd = open(w->temporary_path, kCreate, 0644);
  }
  if (w->fd < 0) return -1;
  // Readable by the web server's user, whatever this process's umask.
  void *map = MAP_FAILED;
  if (fchmod(w->fd, 0644) == 0 && ftruncate(w->fd, static_cast<off_t>(w->size)) == 0) {
    map = mmap(nullptr, w->size, PROT_READ | PROT_WRITE, MAP_SHARED, w->fd, 0);
  }
  if (map == MAP_FAILED) {
    const int saved = errno;
    close(w->fd);
    unlink(w->temporary_path);
    *w = FrameWriter{};
    errno = saved;
    return -1;
  }
  w->header = static_cast<FrameHeader *>(map);
  memcpy(w->header->magic, kFrameMagic, sizeof kFrameMagic);
  w->header->width = static_cast<uint16_t>(width);
  w->header->height = static_cast<uint16_t>(height);
  return 0;
}

int frame_writer_publish(FrameWriter *w, const float *celsius) {
  if (w->header == nullptr) {
    errno = EBADF;
    return -1;
  }
  FrameHeader *h = w->header;
  int16_t *pixels = reinterpret_cast<int16_t *>(h + 1);
  const size_t count = static_cast<size_t>(h->width) * h->height;
  const uint32_t sequence = h->sequence;
  __atomic_store_n(&h->sequence, sequence + 1, __ATOMIC_RELAXED);
  __atomic_thread_fence(__ATOMIC_RELEASE);
  for (size_t i = 0; i < count; ++i) pixels[i] = tenths_of_degree(celsius[i]);
  h->published_ns = monotonic_ns();
  __atomic_store_n(&h->sequence, sequence + 2, __ATOMIC_RELEASE);
  if (!w->published) {
    if (rename(w->temporary_path, w->path) != 0) return -1;
    w->published = true;
  }
  return 0;
}

void frame_writer_close(FrameWriter *w) {
  if (w->header != nullptr) munmap(w->header, w->size);
  if (w->fd >= 0) {
    close(w->fd);
    unlink(w->published ? w->path : w->temporary_path);
  }
  *w = FrameWriter{};
}

FrameRead frame_read(const char *path, uint32_t max_age_ms, Frame *frame) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FrameRead::Missing;
  struct stat st{};
  FrameRead result = FrameRead::Missing;
  if (fstat(fd, &st) == 0) {
    result = S_ISREG(st.st_mode) ? FrameRead::Busy : FrameRead::Malformed;
    const uint64_t give_up = monotonic_ns() + kBusyForNs;
    for (bool first = true; result == FrameRead::Busy && (first || monotonic_ns() < give_up);
         first = false) {
      if (!first) nanosleep(&kRetryAfter, nullptr);
      result = copy_once(fd, static_cast<size_t>(st.st_size), frame);
    }
  }
  close(fd);
  if (result != FrameRead::Ok) return result;
  const uint64_t now = monotonic_ns();
  const uint64_t max_age_ns = static_cast<uint64_t>(max_age_ms) * 1000000u;
  if (frame->published_ns == 0 || frame->published_ns > now ||
      now - frame->published_ns > max_age_ns) {
    return FrameRead::Stale;
  }
  return FrameRead::Ok;
}

}  // namespace frames
