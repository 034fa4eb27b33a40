#include "history/sqlite_guard.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvin {
namespace {

// A function of the application's, as the history has (its search).
void always(sqlite3_context* context, int, sqlite3_value**) {
  sqlite3_result_int(context, 1);
}

// What a database file may carry, tried on a guarded connection: none of it runs. Each case
// gets a database of its own, shaped before the guard (as by another program).
TEST(SqliteGuardTest, WhatTheFileCarriesNeverRunsAndTheSchemaCannotBeWrittenDirectly) {
  struct Case {
    const char* what;
    const char* shape;  // run before the guard
    const char* tried;
    bool goesThrough;  // once guarded
  };
  const Case cases[] = {
      {"a direct write of the schema", "CREATE TABLE t (x)",
       "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = 'CREATE TABLE t (y)'", false},
      {"the application's function in a check", "CREATE TABLE t (x CHECK (always(x)))",
       "INSERT INTO t VALUES (1)", false},
      {"a view", "CREATE TABLE t (x); CREATE VIEW v AS SELECT x FROM t", "SELECT * FROM v", false},
      // The trigger would stop the insert if it ran.
      {"a trigger",
       "CREATE TABLE t (x);"
       " CREATE TRIGGER stop BEFORE INSERT ON t BEGIN SELECT RAISE(ABORT, 'ran'); END",
       "INSERT INTO t VALUES (1)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    sqlite3_create_function(db, "always", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, always,
                            nullptr, nullptr);
    ASSERT_EQ(sqlite3_exec(db, c.shape, nullptr, nullptr, nullptr), SQLITE_OK);
    guardConnection(db);
    EXPECT_EQ(sqlite3_exec(db, c.tried, nullptr, nullptr, nullptr) == SQLITE_OK, c.goesThrough)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
}

}  // namespace
}  // namespace tolvin
