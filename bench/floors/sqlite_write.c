/* The cheapest store write: open the database named by TRESSEL_DB (the
   variable the store library reads), replace one value in a transaction,
   close, one fixed response. The store programs are measured against it.
   The bench creates the table bench_floor(name TEXT PRIMARY KEY, value TEXT)
   beforehand, in a copy of a seeded store. */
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
  int rc = sqlite3_exec(db,
                        "BEGIN IMMEDIATE;"
                        "INSERT OR REPLACE INTO bench_floor VALUES('floor.Value','1');"
                        "COMMIT;",
                        NULL, NULL, NULL);
  sqlite3_close(db);
  if (rc != SQLITE_OK) return 1;
  fputs("Status: 200 OK\r\nContent-Type: text/xml\r\n\r\n"
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Floor/>\r\n",
        stdout);
  return 0;
}
