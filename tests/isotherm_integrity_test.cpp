// The isotherm limits stay whole under hostile conditions: iso_setlimits
// killed at random points (SIGTERM as a hang-up makes lighttpd send it, and
// SIGKILL), concurrent writers and readers, and a limits lock that stays
// taken. Each run is a real program against a real store in a temporary
// folder, with the lock folder in that folder too.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cgi_run.h"
#include "frontend/request_lock.h"
#include "temp_store.h"

using namespace cgi_test;

namespace {

const std::string kIsotherm = "root.ImageSource.I0.Sensor.IrIsotherm";
const std::string kGeneralSuccess = success(Family::Isotherm, "<GeneralSuccess/>");
const std::string kBusy = general_error(Family::Isotherm, 10, "Could not process request.");

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Triple {
  int upper, middle, lower;
  auto operator<=>(const Triple &) const = default;
  bool ordered() const { return lower < middle && middle < upper; }
  std::string query() const {
    return "upper=" + std::to_string(upper) + "&middle=" + std::to_string(middle) +
           "&lower=" + std::to_string(lower);
  }
};

std::ostream &operator<<(std::ostream &out, const Triple &t) {
  return out << "(" << t.upper << ", " << t.middle << ", " << t.lower << ")";
}

// What `tresselctl init` stores.
constexpr Triple kInitial = {100, 50, 20};

std::optional<int> whole_number(const std::string &text) {
  size_t used = 0;
  try {
    const int value = std::stoi(text, &used);
    if (used == text.size()) return value;
  } catch (...) {
  }
  return std::nullopt;
}

// The stored limits, or nothing when one is missing or not a number.
std::optional<Triple> stored_limits(const TempStore &store) {
  const CgiResult r = store.ctl({"list", kIsotherm});
  std::optional<int> high, mid, low;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (name == kIsotherm + ".HighLevel") high = whole_number(value);
    if (name == kIsotherm + ".MidLevel") mid = whole_number(value);
    if (name == kIsotherm + ".LowLevel") low = whole_number(value);
  }
  if (r.status != 0 || !high || !mid || !low) return std::nullopt;
  return Triple{*high, *mid, *low};
}

// The triple of an iso_getlimits success answer, or nothing for any other answer.
std::optional<Triple> answered_limits(const CgiResult &r) {
  auto element = [&](const std::string &name) -> std::optional<int> {
    const std::string open = "<" + name + ">";
    const auto start = r.out.find(open);
    const auto end = r.out.find("</" + name + ">");
    if (start == std::string::npos || end == std::string::npos) return std::nullopt;
    return whole_number(r.out.substr(start + open.size(), end - start - open.size()));
  };
  const auto high = element("Upper"), mid = element("Middle"), low = element("Lower");
  if (r.status != 0 || !high || !mid || !low) return std::nullopt;
  return Triple{*high, *mid, *low};
}

// A new valid Celsius triple, different from `old`.
Triple random_triple(std::mt19937 &rng, const Triple &old) {
  for (;;) {
    const int lower = std::uniform_int_distribution<int>(-40, 598)(rng);
    const int middle = std::uniform_int_distribution<int>(lower + 1, 599)(rng);
    const int upper = std::uniform_int_distribution<int>(middle + 1, 600)(rng);
    const Triple t = {upper, middle, lower};
    if (t != old) return t;
  }
}

class LimitsStore : public TempStore {
 public:
  LimitsStore() { EXPECT_TRUE(init()); }
};

// iso_setlimits is killed at a random moment of its run, many times, each
// time with a new triple. After every kill the stored triple is ordered; after
// SIGTERM it is the old or the new one, never a mix; a run that answered
// success has its triple stored.
TEST(LimitsUnderKills, EveryKillLeavesAnOrderedTriple) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  LimitsStore store;

  // Kills are spread over the time a whole run takes (the median of a few),
  // so they land before, between and after the writes.
  std::vector<double> durations;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    const Triple t = random_triple(rng, kInitial);
    EXPECT_EQ(run_get("iso_setlimits", t.query(), store.env()).out, kGeneralSuccess);
    durations.push_back(seconds_since(start));
  }
  std::sort(durations.begin(), durations.end());
  const double median = durations[durations.size() / 2];
  const int max_delay_us = static_cast<int>(median * 1e6);
  // About 100 runs per signal; fewer, but never under 40, where a run takes
  // long (a sanitizer build), so the test stays within about half a minute.
  const int runs = std::clamp(static_cast<int>(12.0 / (2.5 * median)), 40, 100);

  struct Row {
    int line;
    int signal;
  } rows[] = {{__LINE__, SIGTERM}, {__LINE__, SIGKILL}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    int kept_old = 0, took_new = 0, mixed = 0, finished = 0;
    for (int run = 0; run < runs; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      const std::optional<Triple> old = stored_limits(store);
      ASSERT_TRUE(old && old->ordered());
      const Triple wanted = random_triple(rng, *old);
      RunningCgi request("iso_setlimits", wanted.query(), store.env());
      usleep(std::uniform_int_distribution<int>(0, max_delay_us)(rng));
      request.signal(row.signal);
      const CgiResult r = request.wait();
      const std::optional<Triple> now = stored_limits(store);
      ASSERT_TRUE(now.has_value()) << store.dump();
      ASSERT_TRUE(now->ordered()) << *old << " -> " << wanted << " left " << *now;
      if (row.signal == SIGTERM) {
        EXPECT_TRUE(*now == *old || *now == wanted)
            << *old << " -> " << wanted << " left " << *now;
      }
      if (r.status == 0) {
        EXPECT_EQ(r.out, kGeneralSuccess);
        EXPECT_EQ(*now, wanted);
        ++finished;
      }
      if (*now == *old) {
        ++kept_old;
      } else if (*now == wanted) {
        ++took_new;
      } else {
        ++mixed;
      }
    }
    printf("signal %d, %d runs: %d kept the old triple, %d stored the new one (%d of them "
           "answered), %d stored an ordered mix\n",
           row.signal, runs, kept_old, took_new, finished, mixed);
  }
}

// Writers of distinct triples and readers, all at once: every writer is told
// success, every read is a triple that some request wrote (or the initial
// one), and so is the triple that stays.
TEST(LimitsUnderConcurrency, ReadsAndTheFinalTripleAreWrittenTriples) {
  constexpr int kWriters = 8;
  constexpr int kWritesEach = 12;
  constexpr int kReaders = 4;
  LimitsStore store;
  // Each limit alone tells its request: a mix of two requests is no written triple.
  std::vector<std::vector<Triple>> plans(kWriters);
  std::set<Triple> written = {kInitial};
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kWritesEach; ++i) {
      const int k = w * kWritesEach + i;
      // Odd requests move the whole triple up, even ones nest it: the writes
      // of different requests cross each other in both ways.
      const Triple t = k % 2 ? Triple{400 + k, 300 + k, 200 + k} : Triple{399 - k, 150 - k, k - 40};
      plans[w].push_back(t);
      written.insert(t);
    }
  }

  struct Slot {
    std::unique_ptr<RunningCgi> running;
    int done = 0;
  };
  std::vector<Slot> writers(kWriters), readers(kReaders);
  int reads = 0, writes = 0;
  bool writing = true;
  const auto start = Clock::now();
  while (writing) {
    writing = false;
    for (int w = 0; w < kWriters; ++w) {
      Slot &slot = writers[w];
      CgiResult r;
      if (slot.running && slot.running->try_wait(&r)) {
        EXPECT_EQ(r.out, kGeneralSuccess) << plans[w][slot.done];
        slot.running.reset();
        ++slot.done;
        ++writes;
      }
      if (!slot.running && slot.done < kWritesEach) {
        slot.running = std::make_unique<RunningCgi>("iso_setlimits", plans[w][slot.done].query(),
                                                    store.env());
      }
      writing = writing || slot.running != nullptr;
    }
    for (Slot &slot : readers) {
      CgiResult r;
      if (slot.running && slot.running->try_wait(&r)) {
        const std::optional<Triple> seen = answered_limits(r);
        EXPECT_TRUE(seen.has_value()) << r.out;
        if (seen) {
          EXPECT_TRUE(written.count(*seen)) << "read " << *seen << ", which none wrote";
        }
        slot.running.reset();
        ++reads;
      }
      if (!slot.running && writing) {
        slot.running = std::make_unique<RunningCgi>("iso_getlimits", "", store.env());
      }
    }
    usleep(500);
  }
  for (Slot &slot : readers) {
    if (!slot.running) continue;
    const std::optional<Triple> seen = answered_limits(slot.running->wait());
    EXPECT_TRUE(seen && written.count(*seen));
    ++reads;
  }
  const std::optional<Triple> final_triple = stored_limits(store);
  ASSERT_TRUE(final_triple.has_value());
  EXPECT_TRUE(written.count(*final_triple)) << "stored " << *final_triple << ", which none wrote";
  EXPECT_EQ(writes, kWriters * kWritesEach);
  printf("%d writes by %d writers and %d reads by %d readers in %.1f s\n", writes, kWriters,
         reads, kReaders, seconds_since(start));
}

// A limits lock that stays taken: after their 10 s a writer and a reader
// answer "Could not process request." and the store is as it was. A shared
// holder lets readers through at once and keeps writers out.
TEST(LimitsLock, RequestsGiveUpAfterTenSecondsOfBusyLock) {
  struct Row {
    int line;
    RequestLockMode held;
    std::string program;
    std::string query;
    bool waits;  // gives up after the wait; else answers at once
  } rows[] = {
      // First, since the rows are waited for in order.
      {__LINE__, RequestLockMode::Shared, "iso_getlimits", "", false},
      {__LINE__, RequestLockMode::Exclusive, "iso_setlimits", "upper=90&middle=60&lower=30", true},
      {__LINE__, RequestLockMode::Exclusive, "iso_getlimits", "", true},
      {__LINE__, RequestLockMode::Shared, "iso_setlimits", "upper=90&middle=60&lower=30", true},
  };
  // All rows at once, each with a store and lock folder of its own, so the
  // test waits the 10 s once.
  struct Case {
    std::unique_ptr<LimitsStore> store;
    int32_t lock = -1;
    std::unique_ptr<RunningCgi> request;
  };
  std::vector<Case> cases;
  const auto start = Clock::now();
  for (const Row &row : rows) {
    Case c;
    c.store = std::make_unique<LimitsStore>();
    setenv("THERMAL_LOCK_DIR", c.store->folder().c_str(), 1);
    c.lock = take_request_lock(kIsothermLimitsLock, row.held, 0);
    EXPECT_GE(c.lock, 0);
    c.request = std::make_unique<RunningCgi>(row.program, row.query, c.store->env());
    cases.push_back(std::move(c));
  }
  unsetenv("THERMAL_LOCK_DIR");
  for (size_t i = 0; i < cases.size(); ++i) {
    const Row &row = rows[i];
    SCOPED_TRACE(row.line);
    const CgiResult r = cases[i].request->wait();
    const double waited = seconds_since(start);
    if (row.waits) {
      expect_response(r, Family::Isotherm, kBusy, 1);
      EXPECT_GE(waited, 9.5);
      EXPECT_LT(waited, 30.0);
    } else {
      EXPECT_EQ(answered_limits(r), kInitial);
      EXPECT_LT(waited, 5.0);
    }
    EXPECT_EQ(stored_limits(*cases[i].store), kInitial);
    release_request_lock(cases[i].lock);
  }
}

// Without a lock folder, nothing can be locked: both programs answer at once
// and nothing is written.
TEST(LimitsLock, MissingLockFolderIsAFailedRequest) {
  LimitsStore store;
  Environment env = store.env();
  env["THERMAL_LOCK_DIR"] = store.folder() + "/missing";
  for (const char *program : {"iso_setlimits", "iso_getlimits"}) {
    SCOPED_TRACE(program);
    expect_response(run_get(program, "upper=90&middle=60&lower=30", env), Family::Isotherm,
                    kBusy, 1);
  }
  EXPECT_EQ(stored_limits(store), kInitial);
}

}  // namespace
