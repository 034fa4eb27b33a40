#pragma once

#include <sqlite3.h>

namespace tolvin {

// The domain of SQLite's errors; their code is SQLite's primary result code.
inline constexpr const char* kSqliteDomain = "SQLite";

// Settings for a connection to a database file that someone else may have shaped: ordinary SQL
// cannot corrupt the file (SQLITE_DBCONFIG_DEFENSIVE), functions with side effects or of the
// application never run from the schema (trusted_schema off), and triggers and views, which the
// history never uses, neither fire nor run. Throws an Error when one cannot be set.
void guardConnection(sqlite3* db);

}  // namespace tolvin
