// libtressel under concurrent processes: writers and readers hit shared and
// separate names at once, each logging what the store acknowledged; then the
// store must hold every acknowledged last write, no call may have failed for
// being busy, and SQLite's integrity check must pass. A variant kills writers
// with SIGKILL in the middle of their work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/tressel.h"
#include "temp_store.h"
#include "tressel/store.h"

using namespace cgi_test;

namespace {

constexpr int kWriters = 4;
constexpr int kReaders = 2;
constexpr int kShared = 3;  // names every writer writes
constexpr int kRounds = 40;

std::string own_name(int writer) { return "c.W" + std::to_string(writer); }
std::string shared_name(int round) { return "c.S" + std::to_string(round % kShared); }
std::string group_name(int writer) { return "c.G" + std::to_string(writer); }

// One process's log, appended with one write() per line so that it survives
// the process being killed at any point:
//   T name value    about to write
//   A name value    the store acknowledged the write
//   F what error    a call failed
//   V what          a reader saw something impossible
class Log {
 public:
  explicit Log(const std::string &path)
      : fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {}
  void line(char kind, const std::string &a, const std::string &b) const {
    const std::string text = std::string(1, kind) + " " + a + " " + b + "\n";
    if (write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(3);
  }

 private:
  int fd_;
};

int32_t set(const std::string &name, const std::string &value) {
  ParamStoreOptions options;
  cli_resetOptions(&options);
  options.word[1] = 10;
  int32_t error = -1;
  cli_setCustomParam(name.c_str(), value.c_str(), &options, &error);
  return error;
}

// Writes, acknowledged writes logged.
bool logged_set(const Log &log, const std::string &name, const std::string &value) {
  log.line('T', name, value);
  const int32_t error = set(name, value);
  if (error != 0) {
    log.line('F', "set " + name, std::to_string(error));
    return false;
  }
  log.line('A', name, value);
  return true;
}

// Round k of writer w: its own name and one shared name get "w:k"; every
// third round it also fills and deletes a group of its own.
void writer_round(const Log &log, int writer, int round) {
  const std::string value = std::to_string(writer) + ":" + std::to_string(round);
  logged_set(log, own_name(writer), value);
  logged_set(log, shared_name(round), value);
  if (round % 3 == 0) {
    logged_set(log, group_name(writer) + ".a", value);
    logged_set(log, group_name(writer) + ".b", value);
    ParamStoreOptions options;
    cli_resetOptions(&options);
    int32_t error = -1;
    cli_deleteGroup(group_name(writer).c_str(), &options, &error);
    if (error != 0) log.line('F', "delete " + group_name(writer), std::to_string(error));
  }
}

// Parses "w:k"; false for anything else.
bool parse_value(const std::string &value, int *writer, int *round) {
  char tail;
  return sscanf(value.c_str(), "%d:%d%c", writer, round, &tail) == 2;
}

// Reads every name `rounds` times. A writer's own name must never go back to
// an older round, and every value must be one some writer wrote.
void reader(const Log &log, int rounds) {
  std::vector<int> seen(kWriters, -1);
  for (int r = 0; r < rounds; ++r) {
    for (int w = 0; w < kWriters + kShared; ++w) {
      const std::string name = w < kWriters ? own_name(w) : shared_name(w - kWriters);
      ParamStoreOptions options;
      cli_resetOptions(&options);
      int32_t error = -1;
      char *value = cli_getCustomParam(name.c_str(), &options, &error);
      if (error != 0) {
        log.line('F', "get " + name, std::to_string(error));
        continue;
      }
      int writer = -1, round = -1;
      if (!parse_value(value, &writer, &round) || writer < 0 || writer >= kWriters) {
        log.line('V', name, value);
      } else if (w < kWriters) {
        if (writer != w || round < seen[w]) log.line('V', name, value);
        seen[w] = round;
      }
      free(value);
    }
  }
}

// Another SQLite client with default settings, as an administrator's sqlite3
// shell would be: its connection checkpoints the log when it closes last,
// under an exclusive lock that everyone opening meanwhile has to wait out.
void plain_sqlite_writer(const Log &log, const std::string &path, int rounds) {
  for (int r = 0; r < rounds; ++r) {
    const std::string value = "0:" + std::to_string(r);
    log.line('T', "c.P", value);
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_busy_timeout(db, 10000);
      const std::string sql =
          "INSERT OR REPLACE INTO parameters(name, value) VALUES('c.P', '" + value + "')";
      rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    if (rc != SQLITE_OK) {
      log.line('F', "plain c.P", std::to_string(rc));
    } else {
      log.line('A', "c.P", value);
    }
  }
}

pid_t spawn(const std::function<void()> &body) {
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  return pid;
}

struct Record {
  char kind;
  std::string a, b;
};

std::vector<Record> read_log(const std::string &path) {
  std::vector<Record> records;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Record r;
    fields >> r.kind >> r.a;
    std::getline(fields >> std::ws, r.b);
    records.push_back(r);
  }
  return records;
}

class Concurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store.init());
    setenv("TRESSEL_DB", store.path().c_str(), 1);
    // Every name a reader reads exists before the first reader starts.
    for (int w = 0; w < kWriters; ++w) ASSERT_EQ(set(own_name(w), std::to_string(w) + ":-1"), 0);
    for (int s = 0; s < kShared; ++s) ASSERT_EQ(set(shared_name(s), "0:-1"), 0);
  }
  void TearDown() override { unsetenv("TRESSEL_DB"); }

  std::string log_path(const std::string &who) const { return store.folder() + "/log." + who; }
  std::string writer_log(int w) const { return log_path("writer" + std::to_string(w)); }

  pid_t start_readers_and_plain_writer(std::vector<pid_t> *pids) {
    for (int r = 0; r < kReaders; ++r) {
      pids->push_back(spawn([&, r] { reader(Log(log_path("reader" + std::to_string(r))), 30); }));
    }
    return spawn([&] { plain_sqlite_writer(Log(log_path("plain")), store.path(), kRounds); });
  }

  void expect_clean_exits(const std::vector<pid_t> &pids) {
    for (const pid_t pid : pids) {
      int status = -1;
      waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
  }

  // The logs of the readers and the plain SQLite writer.
  std::vector<std::string> logs_of_others() const {
    std::vector<std::string> logs = {log_path("plain")};
    for (int r = 0; r < kReaders; ++r) logs.push_back(log_path("reader" + std::to_string(r)));
    return logs;
  }

  // No process logged a failed call or an impossible read.
  void expect_no_failures(const std::vector<std::string> &logs) {
    for (const std::string &path : logs) {
      for (const Record &r : read_log(path)) {
        EXPECT_TRUE(r.kind != 'F' && r.kind != 'V') << path << ": " << r.kind << " " << r.a << " "
                                                    << r.b;
      }
    }
  }

  std::string stored(const std::string &name) {
    ParamStoreOptions options;
    cli_resetOptions(&options);
    int32_t error = -1;
    char *value = cli_getCustomParam(name.c_str(), &options, &error);
    std::string copy = error == 0 ? value : "<error " + std::to_string(error) + ">";
    free(value);
    return copy;
  }

  // The store opens cleanly: intact, still in write-ahead logging, writable.
  void expect_healthy_store() {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(store.path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    for (const auto &[sql, expected] : {std::pair{"PRAGMA integrity_check", "ok"},
                                        std::pair{"PRAGMA journal_mode", "wal"}}) {
      sqlite3_stmt *stmt = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK);
      ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
      EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)), expected);
      sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    EXPECT_EQ(set("c.after", "1"), 0);
    EXPECT_EQ(stored("c.after"), "1");
  }

  TempStore store;
};

// Last value per name among a log's records of one kind.
std::map<std::string, std::string> last_values(const std::vector<Record> &records, char kind) {
  std::map<std::string, std::string> last;
  for (const Record &r : records) {
    if (r.kind == kind) last[r.a] = r.b;
  }
  return last;
}

std::string value_of(const std::map<std::string, std::string> &values, const std::string &name) {
  const auto found = values.find(name);
  return found == values.end() ? "<none>" : found->second;
}

TEST_F(Concurrency, EveryAcknowledgedLastWriteIsStored) {
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) {
    pids.push_back(spawn([&, w] {
      const Log log(writer_log(w));
      for (int k = 0; k < kRounds; ++k) writer_round(log, w, k);
    }));
  }
  pids.push_back(start_readers_and_plain_writer(&pids));
  expect_clean_exits(pids);

  std::vector<std::string> logs = logs_of_others();
  std::map<std::string, std::set<std::string>> shared_candidates;
  for (int w = 0; w < kWriters; ++w) {
    logs.push_back(writer_log(w));
    const auto acked = last_values(read_log(writer_log(w)), 'A');
    const std::string last = std::to_string(w) + ":" + std::to_string(kRounds - 1);
    EXPECT_EQ(value_of(acked, own_name(w)), last);
    EXPECT_EQ(stored(own_name(w)), last);
    EXPECT_EQ(stored(group_name(w) + ".a"), "<error 1>");  // each round deletes its group
    for (int s = 0; s < kShared; ++s) {
      shared_candidates[shared_name(s)].insert(value_of(acked, shared_name(s)));
    }
  }
  // A shared name holds the last write of whichever writer committed last.
  for (const auto &[name, candidates] : shared_candidates) {
    EXPECT_EQ(candidates.count(stored(name)), 1u) << name << " holds " << stored(name);
  }
  EXPECT_EQ(stored("c.P"), value_of(last_values(read_log(log_path("plain")), 'A'), "c.P"));
  expect_no_failures(logs);
  expect_healthy_store();
}

TEST_F(Concurrency, KilledWritersLoseNothingAcknowledged) {
  // Writers 0 and 1 write until killed; 2 and 3 finish their rounds meanwhile.
  constexpr int kKilled = 2;
  std::vector<pid_t> victims, pids;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = spawn([&, w] {
      const Log log(writer_log(w));
      for (int k = 0; w < kKilled || k < kRounds; ++k) writer_round(log, w, k);
    });
    (w < kKilled ? victims : pids).push_back(pid);
  }
  pids.push_back(start_readers_and_plain_writer(&pids));
  // Each victim dies at some point of its work once it has a few writes
  // acknowledged: the points differ from run to run, in or out of a commit.
  for (int w = 0; w < kKilled; ++w) {
    for (int wait = 0; wait < 1000 && last_values(read_log(writer_log(w)), 'A').size() < 2;
         ++wait) {
      usleep(10 * 1000);
    }
    usleep(static_cast<useconds_t>(rand() % 50) * 1000);
    kill(victims[w], SIGKILL);
    waitpid(victims[w], nullptr, 0);
  }
  expect_clean_exits(pids);

  std::vector<std::string> logs = logs_of_others();
  for (int w = 0; w < kWriters; ++w) {
    SCOPED_TRACE(w);
    const auto records = read_log(writer_log(w));
    const auto acked = last_values(records, 'A');
    const auto tried = last_values(records, 'T');
    int stored_writer = -1, stored_round = -1, acked_writer = -1, acked_round = -1,
        tried_round = -1;
    ASSERT_TRUE(parse_value(stored(own_name(w)), &stored_writer, &stored_round));
    ASSERT_TRUE(parse_value(value_of(acked, own_name(w)), &acked_writer, &acked_round));
    ASSERT_TRUE(parse_value(value_of(tried, own_name(w)), &acked_writer, &tried_round));
    // The last acknowledged write, or the one in flight when the kill came.
    EXPECT_EQ(stored_writer, w);
    EXPECT_GE(stored_round, acked_round);
    EXPECT_LE(stored_round, tried_round);
    logs.push_back(writer_log(w));
  }
  // Not even the killed writers failed a call before they died.
  expect_no_failures(logs);
  expect_healthy_store();
}

}  // namespace
