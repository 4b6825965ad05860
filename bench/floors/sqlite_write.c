/* The floor of a store write: the least a program can do to write one value
 * to the parameter store's database with SQLite. Opens the file named by
 * TRESSEL_DB, replaces one parameter in one durable transaction, closes.
 * Build: cc -O2 sqlite_write.c -lsqlite3 */
#include <sqlite3.h>
#include <stdlib.h>

int main(void) {
  const char *path = getenv("TRESSEL_DB");
  sqlite3 *db = NULL;
  if (path == NULL || sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK) {
    sqlite3_close(db);
    return 1;
  }
  sqlite3_busy_timeout(db, 10000);
  const int rc = sqlite3_exec(db,
                              "PRAGMA synchronous=FULL;"
                              "INSERT OR REPLACE INTO parameters(name, value) "
                              "VALUES('root.ImageSource.I0.Sensor.IrAlarm.TemperatureScale', "
                              "'Celsius')",
                              NULL, NULL, NULL);
  sqlite3_close(db);
  return rc == SQLITE_OK ? 0 : 1;
}
