/*
 * Applies a fixed table of switches to an open connection, one by one, and throws at the first
 * that does not take effect.
 */
#include "history/sqlite_guard.h"

#include "core/error.h"

namespace tolvin {

void guardConnection(sqlite3* db) {
  struct Setting {
    int option;
    int value;
  };
  constexpr Setting kSettings[] = {
      {SQLITE_DBCONFIG_DEFENSIVE, 1},
      {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
      {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0},
      {SQLITE_DBCONFIG_ENABLE_VIEW, 0},
  };
  for (const Setting& s : kSettings) {
    // Matches no wanted value, so a setting passes only if SQLite reports it back.
    int now = -1;
    const int rc = sqlite3_db_config(db, s.option, s.value, &now);
    if (rc != SQLITE_OK || now != s.value) {
      throw Error(kSqliteDomain, rc != SQLITE_OK ? rc : SQLITE_ERROR,
                  "cannot guard the database connection");
    }
  }
}

}  // namespace tolvin
