// frame_publish FRAMES PATH: what a frame costs the simulated image-control
// service. Renders and measures the simulated scene FRAMES times, as the
// service does at every tick, and publishes each frame in a frame file at
// PATH; prints the median microseconds of either step. Run it under
// callgrind with --toggle-collect on one of the two functions for its
// instructions.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "frame_file.h"
#include "simulation.h"

namespace {

double now_us() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3 || atoi(argv[1]) < 1) {
    fprintf(stderr, "usage: frame_publish FRAMES PATH\n");
    return 2;
  }
  const int frames = atoi(argv[1]);
  auto camera = std::make_unique<imagecontrol::Camera>();
  imagecontrol::camera_init(camera.get(), 1, false);
  imagecontrol::ZoneConfig zones[imagecontrol::kMaxZones];
  imagecontrol::camera_set_zones(camera.get(), zones, imagecontrol::builtin_zones(zones));
  frames::FrameWriter writer;
  if (frames::frame_writer_open(&writer, argv[2], imagecontrol::kSensorWidth,
                                imagecontrol::kSensorHeight) != 0) {
    perror("frame_publish: frame file");
    return 1;
  }
  std::vector<double> tick_us, publish_us;
  for (int i = 0; i < frames; ++i) {
    const double start = now_us();
    imagecontrol::camera_tick(camera.get(), i / 10.0);
    const double ticked = now_us();
    frames::frame_writer_publish(&writer, &camera->scene.frame[0][0]);
    const double published = now_us();
    tick_us.push_back(ticked - start);
    publish_us.push_back(published - ticked);
  }
  frames::frame_writer_close(&writer);
  printf("%.1f %.1f\n", median(tick_us), median(publish_us));
  return 0;
}
