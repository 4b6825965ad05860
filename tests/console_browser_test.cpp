// The web console in a real browser: scripts/serve on a free port, Debian's
// headless chromium on the console at /, and a user's steps through it:
// the image and the zones with their names, a click for a spot temperature,
// isotherm limits and mode, a zone dragged, saved and removed, the scale
// switched, and the placeholder when there is no frame source.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "browser.h"
#include "cgi_run.h"
#include "serve_run.h"

using namespace browser_test;
using namespace cgi_test;
using namespace serve_test;

namespace {

const std::string kApi = "/cgi-bin/thermal/";

constexpr int kSensorWidth = 384;
constexpr int kSensorHeight = 288;
// The console's laptop view; the screenshot is taken at this size.
constexpr int kLaptopWidth = 1280;
constexpr int kLaptopHeight = 800;

// A zone as the store holds it.
struct StoredZone {
  std::string id, name;
  int left = 0, right = 0, top = 0, bottom = 0;
};

// A JavaScript string literal of `text`.
std::string js(const std::string &text) { return Json(text).dump(); }

class Console : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    serve_ = new ServeInstance;
    browser_ = new Browser;
    if (!serve_->start(why_)) return;
    if (!browser_->start(kLaptopWidth, kLaptopHeight, why_)) return;
    try {
      browser_->navigate(base() + "/");
      // Loaded: the first frame is drawn and the first readings are in.
      ready_ = browser_->wait_for("document.getElementById('scene').dataset.drawn &&"
                                  " document.getElementById('connection').dataset.kind === 'ok'");
      if (!ready_) why_ = "the console did not load its first frame and readings";
    } catch (const std::exception &e) {
      why_ = e.what();
    }
  }

  static void TearDownTestSuite() {
    delete browser_;
    browser_ = nullptr;
    if (serve_->running()) {
      EXPECT_EQ(serve_->stop(SIGTERM), 143) << serve_->output();
    }
    delete serve_;
    serve_ = nullptr;
  }

  void SetUp() override { ASSERT_TRUE(ready_) << why_; }

  // Whatever went wrong inside the page during a test fails it; so does
  // anything a program wrote to standard error.
  void TearDown() override {
    if (!ready_) return;
    for (const std::string &error : browser_->take_page_errors()) {
      if (!expected_error_.empty() && error.find(expected_error_) != std::string::npos) continue;
      ADD_FAILURE() << "in the page: " << error;
    }
    EXPECT_EQ(file_text(serve_->state() + "/log/cgi-stderr.log"), "");
  }

  static std::string base() { return "http://127.0.0.1:" + std::to_string(serve_->port()); }

  static Json eval(const std::string &expression) { return browser_->evaluate(expression); }

  static std::string text_of(const std::string &selector) {
    const Json value = eval("document.querySelector(" + js(selector) + ")?.textContent ?? null");
    return value.is_string() ? value.get<std::string>() : "";
  }

  static bool wait_for(const std::string &expression,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return browser_->wait_for(expression, timeout);
  }

  // The page coordinates of the centre of sensor pixel (x, y).
  static std::pair<double, double> on_image(int x, int y) {
    const Json box = eval(
        "(() => { const r = document.getElementById('overlay').getBoundingClientRect();"
        " return [r.left, r.top, r.width, r.height]; })()");
    return {box[0].get<double>() + (x + 0.5) * box[2].get<double>() / kSensorWidth,
            box[1].get<double>() + (y + 0.5) * box[3].get<double>() / kSensorHeight};
  }

  // Clicks the middle of the element the selector names.
  static void click(const std::string &selector) {
    const Json box = eval("(() => { const e = document.querySelector(" + js(selector) +
                          "); e.scrollIntoView({block: 'center'});"
                          " const r = e.getBoundingClientRect();"
                          " return [r.left + r.width / 2, r.top + r.height / 2]; })()");
    browser_->click(box[0].get<double>(), box[1].get<double>());
  }

  // Types into a form field as a user would: the value, then an input event.
  static void fill(const std::string &selector, const std::string &value) {
    eval("(() => { const e = document.querySelector(" + js(selector) + "); e.value = " +
         js(value) + "; e.dispatchEvent(new Event('input', {bubbles: true}));"
         " e.dispatchEvent(new Event('change', {bubbles: true})); })()");
  }

  // The root element's content of a program's answer over HTTP.
  static std::string api(const std::string &program_and_query) {
    return serve_->get(kApi + program_and_query).body;
  }

  static std::vector<StoredZone> stored_zones() {
    const CgiResult list =
        run_command({std::string(TOOLS_BIN_DIR) + "/tresselctl", "list",
                     "root.ImageSource.I0.Sensor.TemperatureZone"},
                    {{"TRESSEL_DB", serve_->state() + "/tressel.db"}});
    EXPECT_EQ(list.status, 0) << list.err;
    std::map<std::string, StoredZone> zones;
    const std::regex line(R"(.*TemperatureZone\.T([0-5])\.(\w+)=(.*))");
    std::istringstream lines(list.out);
    for (std::string text; std::getline(lines, text);) {
      std::smatch m;
      if (!std::regex_match(text, m, line)) continue;
      StoredZone &z = zones[m[1]];
      z.id = m[1];
      const std::string field = m[2], value = m[3];
      if (field == "Name") z.name = value;
      if (field == "Left") z.left = std::stoi(value);
      if (field == "Right") z.right = std::stoi(value);
      if (field == "Top") z.top = std::stoi(value);
      if (field == "Bottom") z.bottom = std::stoi(value);
    }
    std::vector<StoredZone> result;
    for (const auto &[id, zone] : zones) result.push_back(zone);
    return result;
  }

  // The reading the table shows in a zone's row, as a number.
  static double table_reading(const std::string &id, const std::string &which) {
    const std::string text = text_of("#zone-table tr[data-id='" + id + "'] ." + which);
    return text.empty() ? NAN : std::stod(text);
  }

  static ServeInstance *serve_;
  static Browser *browser_;
  static bool ready_;
  static std::string why_;
  // A page error that the test provokes on purpose; others fail it.
  std::string expected_error_;
};

ServeInstance *Console::serve_ = nullptr;
Browser *Console::browser_ = nullptr;
bool Console::ready_ = false;
std::string Console::why_;

// How many distinct colours the screenshot's pixels in the box hold, decoded
// from the PNG file by the browser itself.
int colours_in(const std::string &png, double left, double top, double width, double height,
               Browser &browser) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string base64;
  for (size_t i = 0; i < png.size(); i += 3) {
    uint32_t n = static_cast<uint8_t>(png[i]) << 16;
    if (i + 1 < png.size()) n |= static_cast<uint8_t>(png[i + 1]) << 8;
    if (i + 2 < png.size()) n |= static_cast<uint8_t>(png[i + 2]);
    base64 += kAlphabet[(n >> 18) & 63];
    base64 += kAlphabet[(n >> 12) & 63];
    base64 += i + 1 < png.size() ? kAlphabet[(n >> 6) & 63] : '=';
    base64 += i + 2 < png.size() ? kAlphabet[n & 63] : '=';
  }
  const Json count = browser.evaluate(
      "(async () => {"
      " const blob = await (await fetch('data:image/png;base64," + base64 + "')).blob();"
      " const bitmap = await createImageBitmap(blob);"
      " const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);"
      " const context = canvas.getContext('2d');"
      " context.drawImage(bitmap, 0, 0);"
      " const data = context.getImageData(" + std::to_string(left) + ", " + std::to_string(top) +
      ", " + std::to_string(width) + ", " + std::to_string(height) + ").data;"
      " const seen = new Set();"
      " for (let i = 0; i < data.length; i += 4) seen.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);"
      " return seen.size; })()");
  return count.get<int>();
}

TEST_F(Console, DrawsTheStoredZonesWithTheirNamesAndReadings) {
  const std::vector<StoredZone> zones = stored_zones();
  ASSERT_FALSE(zones.empty()) << "no zone in the seeded store";
  ASSERT_TRUE(wait_for("document.querySelectorAll('#overlay .zone').length === " +
                       std::to_string(zones.size())))
      << text_of("#zones-message");
  for (const StoredZone &zone : zones) {
    SCOPED_TRACE(zone.id);
    const std::string group = "#overlay .zone[data-id='" + zone.id + "']";
    EXPECT_EQ(text_of(group + " .zone-name"), zone.name);
    // The rectangle covers the zone's pixels, both edges included.
    const Json rect = eval("(() => { const r = document.querySelector(" + js(group + " rect") +
                           "); return ['x', 'y', 'width', 'height'].map((a) => Number(r.getAttribute(a))); })()");
    EXPECT_EQ(rect, Json({zone.left, zone.top, zone.right - zone.left + 1, zone.bottom - zone.top + 1}));
    // Its live readings beside it, and in the table.
    EXPECT_TRUE(wait_for("document.querySelector(" + js(group + " .zone-reading") + ")"));
    EXPECT_TRUE(std::regex_match(text_of(group + " .zone-reading"),
                                 std::regex(R"(avg -?\d+\.\d  min -?\d+\.\d  max -?\d+\.\d °[CF])")))
        << text_of(group + " .zone-reading");
    EXPECT_NE(text_of("#zone-table tr[data-id='" + zone.id + "'] .name").find(zone.name),
              std::string::npos);
  }

}

TEST_F(Console, ShowsTheLiveImageWithItsColourScale) {
  // The image is there, with its colour scale, and keeps changing: at least
  // two new frames a second.
  ASSERT_TRUE(wait_for("!document.getElementById('scene').hidden"));
  EXPECT_FALSE(eval("document.getElementById('colour-scale').hidden").get<bool>());
  EXPECT_EQ(eval("document.querySelectorAll('#scale-labels li').length").get<int>(), 5);
  const int first = std::stoi(eval("document.getElementById('scene').dataset.drawn").get<std::string>());
  const std::string first_frame = eval("document.getElementById('scene').dataset.frame").get<std::string>();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const int later = std::stoi(eval("document.getElementById('scene').dataset.drawn").get<std::string>());
  EXPECT_GE(later - first, 6);
  EXPECT_NE(eval("document.getElementById('scene').dataset.frame").get<std::string>(), first_frame);

  // The screenshot is kept, and it is no blank page: the image area holds
  // the many colours of a thermal scene.
  ASSERT_TRUE(wait_for("document.querySelector('#overlay .zone-reading')"));
  const std::string png = browser_->screenshot();
  const std::string artifact = std::string(BUILD_DIR) + "/test-artifacts/console.png";
  std::filesystem::create_directories(std::filesystem::path(artifact).parent_path());
  std::ofstream(artifact, std::ios::binary) << png;
  ASSERT_GT(png.size(), 1000u);
  const Json box = eval("(() => { const r = document.getElementById('image').getBoundingClientRect();"
                        " return [r.left, r.top, r.width, r.height]; })()");
  EXPECT_GT(colours_in(png, box[0].get<double>(), box[1].get<double>(), box[2].get<double>(),
                       box[3].get<double>(), *browser_),
            200)
      << "screenshot: " << artifact;
  EXPECT_GT(colours_in(png, 0, 0, kLaptopWidth, kLaptopHeight, *browser_), 500);
}

TEST_F(Console, AClickGivesTheSpotTemperatureThere) {
  fill("#emissivity", "0.9");
  const auto [x, y] = on_image(120, 80);
  browser_->click(x, y);
  ASSERT_TRUE(wait_for("document.getElementById('spot-reading').dataset.reading"))
      << text_of("#spot-message");
  const std::string reading = text_of("#spot-reading");
  EXPECT_TRUE(std::regex_match(reading, std::regex(R"(\(120, 80\): -?\d+\.\d °[CF])"))) << reading;
  // Marked on the image, with the same reading.
  EXPECT_EQ(eval("document.querySelector('#overlay .spot circle').getAttribute('cx')"), "120.5");
  EXPECT_EQ(eval("document.querySelector('#overlay .spot circle').getAttribute('cy')"), "80.5");
  EXPECT_EQ(reading.substr(reading.find(": ") + 2), text_of("#overlay .spot text"));
  EXPECT_EQ(text_of("#spot-message"), "at emissivity 0.9");

  // An emissivity the program refuses: its own description is shown.
  fill("#emissivity", "0.3");
  const auto [x2, y2] = on_image(300, 200);
  browser_->click(x2, y2);
  EXPECT_TRUE(wait_for("document.getElementById('spot-message').dataset.kind === 'error'"));
  EXPECT_EQ(text_of("#spot-message"), "temp_getspottemperature: Error parsing emissivity.");
  fill("#emissivity", "0.95");
}

TEST_F(Console, IsothermLimitsAreSetAndReadBackAndTheModeColoursTheImage) {
  ASSERT_TRUE(wait_for("document.getElementById('limits-stored').dataset.upper"));
  fill("#limits-form [name=lower]", "25");
  fill("#limits-form [name=middle]", "30");
  fill("#limits-form [name=upper]", "40");
  click("#limits-form button[type=submit]");
  EXPECT_TRUE(wait_for("document.getElementById('limits-stored').dataset.upper === '40'"))
      << text_of("#isotherm-message");
  EXPECT_EQ(text_of("#limits-stored"), "stored: 25 < 30 < 40 " + text_of("#scale-unit"));
  EXPECT_NE(api("iso_getlimits").find("<Upper>40</Upper><Middle>30</Middle><Lower>25</Lower>"),
            std::string::npos);

  // Limits out of order: the program's refusal is shown, nothing changes.
  fill("#limits-form [name=lower]", "50");
  click("#limits-form button[type=submit]");
  EXPECT_TRUE(wait_for("document.getElementById('isotherm-message').dataset.kind === 'error'"));
  EXPECT_EQ(text_of("#isotherm-message"), "Limits not set: iso_setlimits: Invalid request.");
  EXPECT_EQ(text_of("#limits-stored"), "stored: 25 < 30 < 40 " + text_of("#scale-unit"));

  // Switched on, the image shows the pixels between the limits (the person
  // at 34 degrees) in the isotherm's colours and the rest in grey.
  click("#isotherm-enabled");
  EXPECT_TRUE(wait_for("document.getElementById('isotherm-message').textContent === 'Isotherm on.'"));
  EXPECT_NE(api("iso_getmode").find("<Mode>enabled</Mode>"), std::string::npos);
  const std::string census =
      "(() => { const c = document.getElementById('scene');"
      " const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
      " let grey = 0, coloured = 0;"
      " for (let i = 0; i < d.length; i += 4) {"
      "   if (d[i] === d[i + 1] && d[i + 1] === d[i + 2]) grey++; else coloured++; }"
      " return [grey, coloured]; })()";
  EXPECT_TRUE(wait_for("(" + census + ")[1] > 0 && (" + census + ")[0] > (" + census + ")[1]"))
      << eval(census).dump();
  const Json mixed = eval(census);
  EXPECT_GT(mixed[0].get<int>(), kSensorWidth * kSensorHeight / 2);  // the room: grey
  EXPECT_GT(mixed[1].get<int>(), 300);                               // the person: coloured

  click("#isotherm-enabled");
  EXPECT_TRUE(wait_for("document.getElementById('isotherm-message').textContent === 'Isotherm off.'"));
  EXPECT_NE(api("iso_getmode").find("<Mode>disabled</Mode>"), std::string::npos);
  // The iron palette again: hardly a pixel is grey.
  EXPECT_TRUE(wait_for("(" + census + ")[0] < 1000")) << eval(census).dump();
}

TEST_F(Console, ADraggedZoneIsSavedShownInZoneStatusAndRemoved) {
  ASSERT_TRUE(wait_for("document.body.dataset.zonesLoaded === 'yes'"));
  const std::vector<StoredZone> before = stored_zones();
  std::string slot;
  for (int id = 0; id < 6 && slot.empty(); ++id) {
    bool taken = false;
    for (const StoredZone &z : before) taken = taken || z.id == std::to_string(id);
    if (!taken) slot = std::to_string(id);
  }
  ASSERT_FALSE(slot.empty()) << "every zone slot is taken";

  const auto [x0, y0] = on_image(200, 160);
  const auto [x1, y1] = on_image(300, 250);
  browser_->drag(x0, y0, x1, y1);
  ASSERT_TRUE(wait_for("!document.getElementById('zone-form').hidden"));
  // The form has the dragged rectangle and the first free slot.
  for (const auto &[field, value] : std::vector<std::pair<std::string, std::string>>{
           {"id", slot}, {"left", "200"}, {"right", "300"}, {"top", "160"}, {"bottom", "250"}}) {
    EXPECT_EQ(eval("document.querySelector('#zone-form [name=" + field + "]').value"), value) << field;
  }

  // The program refuses an emissivity out of range, and says so.
  fill("#zone-form [name=name]", "Bench");
  fill("#zone-form [name=emissivity]", "0.2");
  eval("document.querySelector('#zone-form [name=emissivity]').removeAttribute('min')");
  click("#zone-form button[type=submit]");
  EXPECT_TRUE(wait_for("document.getElementById('zones-message').dataset.kind === 'error'"));
  EXPECT_EQ(text_of("#zones-message"), "Zone not saved: temp_setzone: Error parsing emissivity.");

  fill("#zone-form [name=emissivity]", "0.95");
  fill("#zone-form [name=temperature]", "45");
  click("#zone-form button[type=submit]");
  const std::string group = "#overlay .zone[data-id='" + slot + "']";
  ASSERT_TRUE(wait_for("document.querySelector(" + js(group + " .zone-reading") + ")"))
      << text_of("#zones-message");
  EXPECT_EQ(text_of("#zones-message"), "Zone " + slot + " (Bench) saved.");
  EXPECT_EQ(text_of(group + " .zone-name"), "Bench");
  EXPECT_TRUE(eval("document.getElementById('zone-form').hidden").get<bool>());
  EXPECT_TRUE(wait_for("!Number.isNaN(Number(document.querySelector(\"#zone-table tr[data-id='" + slot +
                       "'] .average\")?.textContent))"));
  EXPECT_NE(api("temp_getzonestatus").find("<ZoneId>" + slot + "</ZoneId>"), std::string::npos);
  EXPECT_NE(api("temp_getzones").find("<ZoneId>" + slot + "</ZoneId><Name>Bench</Name><Left>200</Left>"
                                      "<Right>300</Right><Top>160</Top><Bottom>250</Bottom>"
                                      "<AlarmTemperature>45</AlarmTemperature>"),
            std::string::npos);

  // Remove asks once more before it removes.
  const std::string remove = "#zone-table tr[data-id='" + slot + "'] button.remove";
  click(remove);
  EXPECT_EQ(text_of(remove), "Remove?");
  EXPECT_NE(api("temp_getzonestatus").find("<ZoneId>" + slot + "</ZoneId>"), std::string::npos);
  click(remove);
  EXPECT_TRUE(wait_for("!document.querySelector(" + js(group) + ")"));
  EXPECT_TRUE(wait_for("!document.querySelector(\"#zone-table tr[data-id='" + slot + "']\")"));
  EXPECT_EQ(text_of("#zones-message"), "Zone " + slot + " (Bench) removed.");
  EXPECT_EQ(api("temp_getzonestatus").find("<ZoneId>" + slot + "</ZoneId>"), std::string::npos);
  EXPECT_EQ(stored_zones().size(), before.size());
}

TEST_F(Console, SwitchingTheScaleChangesTheReadings) {
  ASSERT_TRUE(wait_for("document.body.dataset.scale"));
  if (eval("document.body.dataset.scale").get<std::string>() != "Celsius") {
    click("#scale-choice input[value=Celsius] + span");
    ASSERT_TRUE(wait_for("document.body.dataset.scale === 'Celsius'"));
  }
  const std::string zone = stored_zones().at(0).id;
  ASSERT_TRUE(wait_for("document.getElementById('zone-table').dataset.unit === '°C'"));
  ASSERT_TRUE(wait_for("!Number.isNaN(Number(document.querySelector(\"#zone-table tr[data-id='" +
                       zone + "'] .minimum\")?.textContent))"));
  // The room's coolest point in the zone: steady within a degree or two.
  const double celsius = table_reading(zone, "minimum");

  click("#scale-choice input[value=Fahrenheit] + span");
  ASSERT_TRUE(wait_for("document.body.dataset.scale === 'Fahrenheit'")) << text_of("#scale-message");
  EXPECT_NE(api("temp_gettemperaturescale").find("<TemperatureScale>Fahrenheit</TemperatureScale>"),
            std::string::npos);
  EXPECT_TRUE(wait_for("document.getElementById('zone-table').dataset.unit === '°F'"));
  // The colour scale with the next frame.
  EXPECT_TRUE(wait_for("document.getElementById('scale-unit').textContent === '°F'"));
  // The service now reports in Fahrenheit: the same temperature, other numbers.
  EXPECT_TRUE(wait_for("Math.abs((Number(document.querySelector(\"#zone-table tr[data-id='" + zone +
                       "'] .minimum\").textContent) - 32) * 5 / 9 - " + std::to_string(celsius) +
                       ") < 3"))
      << "Celsius " << celsius << ", now " << table_reading(zone, "minimum");
  EXPECT_TRUE(std::regex_search(text_of("#overlay .zone[data-id='" + zone + "'] .zone-reading"),
                                std::regex("°F$")));

  click("#scale-choice input[value=Celsius] + span");
  EXPECT_TRUE(wait_for("document.body.dataset.scale === 'Celsius'"));
  EXPECT_TRUE(wait_for("Math.abs(Number(document.querySelector(\"#zone-table tr[data-id='" + zone +
                       "'] .minimum\").textContent) - " + std::to_string(celsius) + ") < 3"));
}

TEST_F(Console, ReadsWellOnATablet) {
  for (const auto &[width, height] : std::vector<std::pair<int, int>>{{768, 1024}, {1024, 768}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    browser_->resize(width, height);
    // Nothing wider than the screen; the image takes most of its width in
    // portrait, and every panel is within the page's width.
    EXPECT_TRUE(wait_for("document.documentElement.scrollWidth <= innerWidth"));
    const double image = eval("document.getElementById('image').getBoundingClientRect().width").get<double>();
    if (width < height) {
      EXPECT_GT(image, width * 0.8);
    } else {
      EXPECT_GT(image, width * 0.5);
    }
    EXPECT_TRUE(eval("[...document.querySelectorAll('.panel')].every((p) =>"
                     " p.getBoundingClientRect().right <= innerWidth)").get<bool>());
    // Controls are large enough for a finger.
    EXPECT_GE(eval("document.querySelector('#limits-form button').getBoundingClientRect().height").get<double>(),
              32);
  }
  browser_->resize(kLaptopWidth, kLaptopHeight);
}

// Last: it takes the frame file away for the rest of the run.
TEST_F(Console, WithoutAFrameSourceAPlaceholderTakesTheImagesPlace) {
  // The frame file that scripts/serve named on the service's command line.
  const pid_t service = serve_->started_pid("imagecontrol");
  ASSERT_GT(service, 0);
  const std::string command = file_text("/proc/" + std::to_string(service) + "/cmdline");
  const std::string flag = std::string("--frames") + '\0';
  const size_t at = command.find(flag);
  ASSERT_NE(at, std::string::npos) << "the service publishes no frames";
  const std::string frames = command.substr(at + flag.size(), command.find('\0', at + flag.size()) -
                                                                  at - flag.size());
  ASSERT_EQ(unlink(frames.c_str()), 0) << frames;
  expected_error_ = "/platform/thermalframe";  // its 503 answers, as the browser logs them

  EXPECT_TRUE(wait_for("!document.getElementById('placeholder').hidden"));
  EXPECT_TRUE(eval("document.getElementById('scene').hidden").get<bool>());
  EXPECT_TRUE(eval("document.getElementById('colour-scale').hidden").get<bool>());
  // Everything else works: the zones are drawn and a click measures.
  EXPECT_GT(eval("document.querySelectorAll('#overlay .zone').length").get<int>(), 0);
  eval("document.getElementById('spot-reading').dataset.reading = ''");
  const auto [x, y] = on_image(50, 50);
  browser_->click(x, y);
  EXPECT_TRUE(wait_for("document.getElementById('spot-reading').dataset.reading"))
      << text_of("#spot-message");
}

}  // namespace
