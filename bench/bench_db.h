// A scratch database for the database benchmarks: a server directory that
// the client is pointed at, with the database "bench" made in it, and the
// same file opened read-only in plain SQLite with the anchor's statement
// prepared once the benchmark has filled it.
#pragma once
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "dvclient/dvclient.h"

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct bench_db {
  std::string dir;
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;

  bench_db() {
    char tmpl[] = "/tmp/zep_dbbench_XXXXXX";
    dir = mkdtemp(tmpl) ? tmpl : "";
    std::filesystem::create_directories(dir + "/srv");
    dv_reset();
    dv_setenv(("DORVANEDIR=" + dir).c_str());
    dv_setenv("DORVANESERVER=srv");
    dv_exec_immediate("create database bench with log");
  }
  ~bench_db() {
    sqlite3_finalize(st);
    sqlite3_close(db);
    dv_reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  bench_db(const bench_db&) = delete;
  bench_db& operator=(const bench_db&) = delete;

  // Opens the filled file in plain SQLite with sql prepared; false on failure.
  bool open_anchor(const char* sql) {
    return sqlite3_open_v2((dir + "/srv/bench.sqlite3").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
               SQLITE_OK &&
           sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK;
  }
};
