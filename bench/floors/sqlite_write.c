/* The floor of a store write: the least a program can do to write one value
 * to the parameter store's database with SQLite, durably. Opens the file named
 * by TRESSEL_DB (the variable the store library reads), replaces one parameter
 * in one BEGIN IMMEDIATE transaction with synchronous=FULL (a store writer
 * must set it on every connection), closes, prints a fixed response. */
#include <sqlite3.h>
#include <stdio.h>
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
                              "BEGIN IMMEDIATE;"
                              "INSERT OR REPLACE INTO parameters(name, value) "
                              "VALUES('root.ImageSource.I0.Sensor.IrAlarm.TemperatureScale', "
                              "'Celsius');"
                              "COMMIT",
                              NULL, NULL, NULL);
  sqlite3_close(db);
  if (rc != SQLITE_OK) return 1;
  fputs("Status: 200 OK\r\nContent-Type: text/xml\r\n\r\n"
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Floor/>\r\n",
        stdout);
  return 0;
}
