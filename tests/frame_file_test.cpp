// The frame file: the service's writer, the readers' copy, the frame
// program that serves it to the console, and imagecontrold publishing its
// scene in it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cgi_run.h"
#include "frame_file.h"
#include "image_control_fixture.h"
#include "simulation.h"

using namespace cgi_test;
using namespace frames;

namespace frames {
// Lets GoogleTest print a FrameRead by name in failure messages. The names are indexed by the
// enumerator's integer value, so they must stay in the order Ok, Missing, Malformed, Busy, Stale.
void PrintTo(FrameRead r, std::ostream *os) {
  constexpr const char *kNames[] = {"Ok", "Missing", "Malformed", "Busy", "Stale"};
  *os << kNames[static_cast<int>(r)];
}
}  // namespace frames

namespace {

const std::string kFrameProgram = TOOLS_BIN_DIR "/thermalframe";

// A folder of its own for each test's frame files.
class FrameFolder : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place, so the template must be a writable array and not a
  // string literal. A failed ASSERT here stops the test before it runs.
  void SetUp() override {
    char dir[] = "/tmp/frame-file-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/frames";
  }
  // The error_code overload keeps a failed removal from throwing out of TearDown.
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // A frame file as a writer would leave it, with any header.
  void write_file(const FrameHeader &header, size_t pixel_bytes) const {
    // Truncating lets each table row replace the previous row's file. The header goes out as its
    // raw in-memory bytes, followed by pixel_bytes zero bytes, which the caller may choose to
    // disagree with the header's size.
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(&header), sizeof header);
    const std::string pixels(pixel_bytes, '\0');
    out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  }

  // Value-initialised, so every field not set here is zero. The reader tests treat an even
  // sequence as a finished frame and an odd one as a write in progress.
  static FrameHeader header(uint16_t width, uint16_t height, uint32_t sequence,
                            uint64_t published_ns) {
    FrameHeader h{};
    memcpy(h.magic, kFrameMagic, sizeof kFrameMagic);
    h.width = width;
    h.height = height;
    h.sequence = sequence;
    h.published_ns = published_ns;
    return h;
  }

  // Runs the frame program as a CGI request, pointing it at this test's file through
  // IMAGECONTROL_FRAMES.
  CgiResult get_frame(const std::string &method = "GET") const {
    return run_command({kFrameProgram}, {{"REQUEST_METHOD", method}, {"IMAGECONTROL_FRAMES", path_}});
  }

  std::string dir_, path_;
};

// Frame readers' buffers are large: one per test, off the stack.
std::unique_ptr<Frame> new_frame() { return std::make_unique<Frame>(); }

// Each row carries its own line, so SCOPED_TRACE names the failing row. Values are tenths of a
// degree, rounded and clamped to the int16_t range. For example, 999.96 becomes 9999.6 and rounds
// to 10000, while 5000.0 would be 50000 and is held at 32767.
TEST(TenthsOfDegree, RoundsAndHoldsTheRange) {
  const struct {
    int line;
    float celsius;
    int16_t tenths;
  } rows[] = {
      {__LINE__, 21.5f, 215},
      {__LINE__, 0.0f, 0},
      {__LINE__, 0.04f, 0},
      {__LINE__, -0.04f, 0},
      {__LINE__, -3.46f, -35},  // halves and more away from zero, both signs
      {__LINE__, -3.44f, -34},
      {__LINE__, 999.96f, 10000},
      {__LINE__, 3276.7f, 32767},
      {__LINE__, 5000.0f, 32767},
      {__LINE__, -5000.0f, -32768},
      {__LINE__, INFINITY, 32767},
      {__LINE__, -INFINITY, -32768},
      {__LINE__, NAN, -32768},  // no reading: the lowest value
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(tenths_of_degree(row.celsius), row.tenths);
  }
}

TEST_F(FrameFolder, PublishedFramesReadBackWhole) {
  constexpr int kWidth = 7, kHeight = 3;
  FrameWriter writer;
  ASSERT_EQ(frame_writer_open(&writer, path_.c_str(), kWidth, kHeight), 0) << strerror(errno);
  auto frame = new_frame();
  // No file under the name before the first frame.
  EXPECT_EQ(frame_read(path_.c_str(), 3000, frame.get()), FrameRead::Missing);

  float celsius[kWidth * kHeight];
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    // Round 2, pixel 5 publishes 20.5 °C, which reads back as 205 tenths.
    for (int i = 0; i < kWidth * kHeight; ++i) celsius[i] = static_cast<float>(round * 100 + i) / 10;
    ASSERT_EQ(frame_writer_publish(&writer, celsius), 0);
    ASSERT_EQ(frame_read(path_.c_str(), 3000, frame.get()), FrameRead::Ok);
    EXPECT_EQ(frame->width, kWidth);
    EXPECT_EQ(frame->height, kHeight);
    // Each publish advances the file's sequence by two, so round n reads 2n.
    EXPECT_EQ(frame->sequence, 2u * round);
    for (int i = 0; i < kWidth * kHeight; ++i) EXPECT_EQ(frame->pixels[i], round * 100 + i) << i;
    // published_ns is on the same monotonic clock that monotonic_ns reads.
    EXPECT_LE(frame->published_ns, monotonic_ns());
  }
  // Readable by the web server's user, whatever the writer's umask was.
  struct stat st{};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  frame_writer_close(&writer);
  // Closing the writer removes the file as well.
  EXPECT_EQ(frame_read(path_.c_str(), 3000, frame.get()), FrameRead::Missing);
  EXPECT_TRUE(std::filesystem::is_empty(dir_)) << "a file was left behind";
}

// Each row is a size or path the writer cannot use. A refused open leaves fd at -1 and creates
// nothing in the folder.
TEST_F(FrameFolder, WriterRefusesWhatItCannotMake) {
  const struct {
    int line;
    std::string path;
    int width, height;
  } rows[] = {
      {__LINE__, path_, 0, 10},
      {__LINE__, path_, 10, -1},
      {__LINE__, path_, kMaxFrameWidth + 1, 10},
      {__LINE__, path_, 10, kMaxFrameHeight + 1},
      {__LINE__, dir_ + "/no/such/folder/frames", 10, 10},
      {__LINE__, dir_ + "/" + std::string(300, 'x'), 10, 10},  // a path longer than it keeps
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.line);
    FrameWriter writer;
    EXPECT_EQ(frame_writer_open(&writer, row.path.c_str(), row.width, row.height), -1);
    EXPECT_EQ(writer.fd, -1);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_)) << "a file was left behind";
}

// The writer makes its file under a name others can guess (the path and its
// process number) in a folder others may write to: a link planted there is
// removed, not followed, so the file it points to is neither truncated nor
// made readable; a file an earlier process left is replaced the same way.
TEST_F(FrameFolder, WriterReplacesWhatIsPlantedUnderItsName) {
  // The writer's temporary name is the frame path plus "." and its process number, so the test can
  // plant something under it in advance.
  const std::string temporary = path_ + "." + std::to_string(getpid());
  const std::string victim = dir_ + "/victim";
  {
    FILE *f = fopen(victim.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("secret", f);
    fclose(f);
  }
  // A mode other than 0644 makes it visible whether the writer ever changed this file's
  // permissions.
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  for (const bool link : {true, false}) {
    SCOPED_TRACE(link ? "a link" : "a leftover file");
    if (link) {
      ASSERT_EQ(symlink(victim.c_str(), temporary.c_str()), 0);
    } else {
      FILE *f = fopen(temporary.c_str(), "w");
      ASSERT_NE(f, nullptr);
      fclose(f);
    }
    FrameWriter writer;
    ASSERT_EQ(frame_writer_open(&writer, path_.c_str(), 4, 2), 0) << strerror(errno);
    const float celsius[8] = {};
    ASSERT_EQ(frame_writer_publish(&writer, celsius), 0);
    auto frame = new_frame();
    EXPECT_EQ(frame_read(path_.c_str(), 3000, frame.get()), FrameRead::Ok);
    frame_writer_close(&writer);
  }
  struct stat st{};
  ASSERT_EQ(stat(victim.c_str(), &st), 0);
  // Six bytes is the length of "secret", so the file was not truncated.
  EXPECT_EQ(st.st_size, 6);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Each row writes one file by hand and checks which outcome the reader gives for it.
TEST_F(FrameFolder, ReadersTellWhatIsWrongWithAFile) {
  // Taken once, so the ages in the rows are measured from the same instant.
  const uint64_t now = monotonic_ns();
  const uint64_t second = 1000000000u;
  // A 2x2 frame has four int16_t pixels, which is 8 bytes.
  const size_t pixels_2x2 = 4 * sizeof(int16_t);
  FrameHeader wrong_magic = header(2, 2, 2, now);
  wrong_magic.magic[7] = '2';
  const struct {
    int line;
    FrameHeader header;
    size_t pixel_bytes;
    FrameRead expected;
  } rows[] = {
      {__LINE__, header(2, 2, 2, now), pixels_2x2, FrameRead::Ok},
      {__LINE__, wrong_magic, pixels_2x2, FrameRead::Malformed},
      {__LINE__, header(2, 2, 2, now), pixels_2x2 - 1, FrameRead::Malformed},  // cut short
      {__LINE__, header(2, 2, 2, now), pixels_2x2 + 2, FrameRead::Malformed},
      {__LINE__, header(0, 2, 2, now), 0, FrameRead::Malformed},
      {__LINE__, header(kMaxFrameWidth + 1, 1, 2, now), (kMaxFrameWidth + 1) * sizeof(int16_t),
       FrameRead::Malformed},  // larger than a reader holds
      {__LINE__, header(2, 2, 3, now), pixels_2x2, FrameRead::Busy},  // a write never finished
      {__LINE__, header(2, 2, 2, now - 4 * second), pixels_2x2, FrameRead::Stale},
      {__LINE__, header(2, 2, 2, 0), pixels_2x2, FrameRead::Stale},  // never published
      {__LINE__, header(2, 2, 2, now + 60 * second), pixels_2x2, FrameRead::Stale},
  };
  auto frame = new_frame();
  for (const auto &row : rows) {
    SCOPED_TRACE(row.line);
    write_file(row.header, row.pixel_bytes);
    EXPECT_EQ(frame_read(path_.c_str(), 3000, frame.get()), row.expected);
  }
  unlink(path_.c_str());
  EXPECT_EQ(frame_read(path_.c_str(), 3000, frame.get()), FrameRead::Missing);
  // An empty file holds no header at all and reads as Malformed.
  std::ofstream(path_).close();  // empty
  EXPECT_EQ(frame_read(path_.c_str(), 3000, frame.get()), FrameRead::Malformed);
  unlink(path_.c_str());
  // A folder under the frame file's name is also Malformed, not Missing.
  ASSERT_EQ(mkdir(path_.c_str(), 0755), 0);
  EXPECT_EQ(frame_read(path_.c_str(), 3000, frame.get()), FrameRead::Malformed);
}

// A reader that overlaps a write must never take a frame half old, half new.
TEST_F(FrameFolder, NoReadMixesTwoFrames) {
  // A full-size frame makes each publish slow enough that reads often overlap a write.
  constexpr int kWidth = 384, kHeight = 288;
  FrameWriter writer;
  ASSERT_EQ(frame_writer_open(&writer, path_.c_str(), kWidth, kHeight), 0);
  std::vector<float> celsius(kWidth * kHeight, 0.0f);
  ASSERT_EQ(frame_writer_publish(&writer, celsius.data()), 0);
  std::atomic<bool> stop = false;
  // Every frame is one value throughout, another at each frame.
  std::thread rewriter([&] {
    for (int n = 1; !stop; ++n) {
      // Every pixel gets the same value in each frame, cycling from 0.0 to 299.9 °C. Any read that
      // shows two different values therefore mixed two frames.
      std::fill(celsius.begin(), celsius.end(), static_cast<float>(n % 3000) / 10);
      frame_writer_publish(&writer, celsius.data());
    }
  });
  auto frame = new_frame();
  int whole = 0, mixed = 0, busy = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < until) {
    const FrameRead r = frame_read(path_.c_str(), 3000, frame.get());
    // Busy means the reader saw a write in progress. The test counts it and reads again.
    if (r == FrameRead::Busy) {
      ++busy;
      continue;
    }
    ASSERT_EQ(r, FrameRead::Ok);
    const int16_t first = frame->pixels[0];
    const bool same = std::all_of(frame->pixels, frame->pixels + kWidth * kHeight,
                                  [first](int16_t p) { return p == first; });
    ++(same ? whole : mixed);
  }
  // The thread is joined before the writer is closed, so no publish runs on a closed writer.
  stop = true;
  rewriter.join();
  frame_writer_close(&writer);
  EXPECT_EQ(mixed, 0);
  EXPECT_GT(whole, 0) << busy << " reads found the writer at work every time";
}

TEST_F(FrameFolder, TheFrameProgramServesTheLatestFrame) {
  constexpr int kWidth = 3, kHeight = 2;
  FrameWriter writer;
  ASSERT_EQ(frame_writer_open(&writer, path_.c_str(), kWidth, kHeight), 0);
  const float celsius[kWidth * kHeight] = {21.5f, -3.5f, 0.0f, 95.4f, -99.9f, 999.9f};
  // Five publishes leave the file's sequence at 10.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(frame_writer_publish(&writer, celsius), 0);

  const CgiResult r = get_frame();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // A 16-byte header plus two bytes for each pixel: 16 + 3·2·2 = 28.
  const size_t length = 16 + kWidth * kHeight * 2;
  const std::string head = "Status: 200 OK\r\nContent-Type: application/octet-stream\r\n"
                           "Content-Length: " + std::to_string(length) +
                           "\r\nCache-Control: no-store\r\n\r\n";
  ASSERT_EQ(r.out.size(), head.size() + length) << r.out;
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  const auto *body = reinterpret_cast<const uint8_t *>(r.out.data() + head.size());
  // The body's integers are little-endian, assembled here byte by byte.
  const auto u16 = [body](size_t at) { return static_cast<uint16_t>(body[at] | body[at + 1] << 8); };
  const auto u32 = [&](size_t at) { return u16(at) | static_cast<uint32_t>(u16(at + 2)) << 16; };
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(body), 4), "TFRM");
  EXPECT_EQ(u16(4), kWidth);
  EXPECT_EQ(u16(6), kHeight);
  // On the wire the sequence counts frames, so it is half the file's sequence of 10.
  EXPECT_EQ(u32(8), 5u);    // the fifth frame
  EXPECT_LT(u32(12), 3000u);  // its age in milliseconds
  // The same tenths rounding as tenths_of_degree: 999.9 becomes 9999 and -99.9 becomes -999.
  const int16_t expected[] = {215, -35, 0, 954, -999, 9999};
  for (int i = 0; i < kWidth * kHeight; ++i) {
    // The cast back to int16_t restores negative readings from their two bytes.
    EXPECT_EQ(static_cast<int16_t>(u16(16 + 2 * i)), expected[i]) << i;
  }

  // HEAD: the same head, no body.
  const CgiResult head_only = get_frame("HEAD");
  // HEAD keeps the Content-Length of the full answer but sends no body.
  EXPECT_EQ(head_only.out, head);
  frame_writer_close(&writer);
}

TEST_F(FrameFolder, TheFrameProgramAnswersWhenThereIsNoFrame) {
  // Builds the plain-text answer the frame program gives when it has no frame to serve. extra
  // carries any additional header line, which goes before Cache-Control.
  const auto text_answer = [](const std::string &status, const std::string &text,
                              const std::string &extra = "") {
    return "Status: " + status + "\r\nContent-Type: text/plain\r\n" + extra +
           "Cache-Control: no-store\r\n\r\n" + text + "\n";
  };
  // Ten seconds old is well past the 3000 ms limit.
  const uint64_t long_ago = monotonic_ns() - 10ull * 1000000000u;
  const struct {
    int line;
    std::string method;
    bool make_file;
    FrameHeader header;
    std::string expected;
  } rows[] = {
      // In front of a camera: no frame file at all.
      {__LINE__, "GET", false, {}, text_answer("503 Service Unavailable", "No frame source.")},
      // The service stopped without removing it.
      {__LINE__, "GET", true, header(2, 2, 2, long_ago),
       text_answer("503 Service Unavailable", "The frame source has stopped.")},
      {__LINE__, "GET", true, header(2, 2, 1, monotonic_ns()),
       text_answer("503 Service Unavailable", "The frame source is busy.")},
      {__LINE__, "GET", true, header(2, 9, 2, monotonic_ns()),
       text_answer("500 Internal Server Error", "The frame source is not a frame file.")},
      {__LINE__, "POST", false, {},
       text_answer("405 Method Not Allowed", "Only GET and HEAD are answered.",
                   "Allow: GET, HEAD\r\n")},
      {__LINE__, "PUT", false, {},
       text_answer("405 Method Not Allowed", "Only GET and HEAD are answered.",
                   "Allow: GET, HEAD\r\n")},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.line);
    unlink(path_.c_str());
    // Every file made here holds four pixels, so the 2x9 header disagrees with the file's size and
    // reads as Malformed.
    if (row.make_file) write_file(row.header, 4 * sizeof(int16_t));
    const CgiResult r = get_frame(row.method);
    EXPECT_EQ(r.out, row.expected);
    // Each of these answers makes the program exit with status 1.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
  }
  // HEAD of a missing frame: the head alone.
  unlink(path_.c_str());
  const std::string full = text_answer("503 Service Unavailable", "No frame source.");
  // The expected HEAD answer is cut off just after the blank line that ends the head.
  EXPECT_EQ(get_frame("HEAD").out, full.substr(0, full.find("\r\n\r\n") + 4));
}

// imagecontrold with --frames: its scene in the frame file, ten times a second.
class PublishingDaemon : public FrameFolder {
 protected:
  // The program path and its fixed options go in front of the test's own options. Startup counts
  // as successful only if the daemon's first line is its serving line.
  bool start(std::vector<std::string> options) {
    options.insert(options.begin(), {TOOLS_BIN_DIR "/imagecontrold", "--address", bus_.address(),
                                     "--builtin-zones", "--frames", path_});
    daemon_ = std::make_unique<BackgroundProcess>(options);
    return daemon_->first_line() ==
           "imagecontrold: serving com.korrin.ImageControl at /com/korrin/ImageControl";
  }
  // Members are destroyed in reverse order, so daemon_ stops before its bus goes away.
  PrivateBus bus_;
  std::unique_ptr<BackgroundProcess> daemon_;
};

TEST_F(PublishingDaemon, PublishesItsSceneAndRemovesTheFileAtExit) {
  // With --fixed and seed 3 the scene stays still, so a Camera built the same way reproduces it
  // exactly.
  ASSERT_TRUE(start({"--fixed", "--seed", "3"}));
  auto frame = new_frame();
  ASSERT_EQ(frame_read(path_.c_str(), 3000, frame.get()), FrameRead::Ok);
  ASSERT_EQ(frame->width, imagecontrol::kSensorWidth);
  ASSERT_EQ(frame->height, imagecontrol::kSensorHeight);
  // The still scene, pixel for pixel.
  auto camera = std::make_unique<imagecontrol::Camera>();
  // Built with the daemon's own seed and the fixed flag, so its scene is the one the daemon
  // publishes.
  imagecontrol::camera_init(camera.get(), 3, true);
  int differing = 0;
  for (int y = 0; y < imagecontrol::kSensorHeight; ++y) {
    for (int x = 0; x < imagecontrol::kSensorWidth; ++x) {
      differing += frame->pixels[y * imagecontrol::kSensorWidth + x] !=
                   tenths_of_degree(camera->scene.frame[y][x]);
    }
  }
  EXPECT_EQ(differing, 0);
  // A new frame every tenth of a second.
  const uint32_t first = frame->sequence;
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  ASSERT_EQ(frame_read(path_.c_str(), 3000, frame.get()), FrameRead::Ok);
  // 700 ms at ten frames a second gives about seven frames. The test asks for three, each one two
  // steps of sequence, which leaves slack for a slow machine.
  EXPECT_GE(frame->sequence - first, 2u * 3);
  // SIGTERM: the file goes with the service.
  daemon_.reset();
  EXPECT_FALSE(std::filesystem::exists(path_));
}

// The second row gives a usable frame path with an unreachable bus: even though the file could be
// made, none may be left behind.
TEST_F(PublishingDaemon, LeavesNoFrameFileWhenItCannotStart) {
  const struct {
    int line;
    std::string frames, address, said;
  } rows[] = {
      {__LINE__, dir_ + "/no/such/folder/frames", bus_.address(),
       "cannot create the frame file " + dir_ + "/no/such/folder/frames"},
      {__LINE__, path_, "unix:path=" + dir_ + "/no-bus", "cannot connect to the bus"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.line);
    // run_command waits for the daemon to exit, which it must do on its own since it cannot start.
    const CgiResult r = run_command({TOOLS_BIN_DIR "/imagecontrold", "--address", row.address,
                                     "--builtin-zones", "--frames", row.frames},
                                    {});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(row.said), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir_)) << "a file was left behind";
  }
}

}  // namespace
