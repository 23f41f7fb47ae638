// 100,000 component-version rows inserted in one transaction through the
// database client, beside the same rows through plain SQLite prepared
// statements on an equal file; the two runs alternate, and the counters give
// rows per second of each and the ratio of the client's time to SQLite's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bench/bench_pairs.h"
#include "dvclient/dvclient.h"

namespace {

// Each round builds two new databases in one scratch directory and inserts the same generated rows
// into both, once through run_client and once through run_sqlite. Creating the tables and the
// index is left out of the timing, while preparing the insert, the transaction and its commit are
// included on both sides. The functions return seconds, or -1 on failure, and bench_pairs orders
// them, adds up the times and sets the counters.
constexpr int kRows = 100000;

const char kCreate[] =
    "create table compver (id serial(10001), status varchar(16,6), create_time integer, modify_time integer,"
    " owner varchar(32,12), is_asm integer, is_model integer, subsystem varchar(48,12), cvtype varchar(16,12),"
    " name varchar(155,18), version varchar(32,12), is_product integer, ui_info text, release integer,"
    " has_cvtype integer, has_model integer, has_super_type integer) extent size 512 next size 1024 lock mode row;";
// The same columns in the same order as kCreate, with the varchar limits written as length checks
// so that SQLite tests them on each insert too.
const char kCreateSqlite[] =
    "create table compver (id integer primary key autoincrement, status text check (length(status) <= 16),"
    " create_time integer, modify_time integer, owner text check (length(owner) <= 32), is_asm integer,"
    " is_model integer, subsystem text check (length(subsystem) <= 48), cvtype text check (length(cvtype) <= 16),"
    " name text check (length(name) <= 155), version text check (length(version) <= 32), is_product integer,"
    " ui_info text, release integer, has_cvtype integer, has_model integer, has_super_type integer)";
// Used on both sides, so each pays for keeping the index. Rows differ only in name, which must
// therefore be unique within a database.
const char kIndex[] = "create unique index cv_name on compver (name, cvtype, subsystem, version)";
// The fourteen parameters are bound by position: six texts, then eight integers. A change of order
// here has to be made in both run functions.
const char kInsert[] =
    "insert into compver (subsystem, cvtype, name, version, owner, status, create_time, modify_time, is_asm,"
    " is_model, is_product, has_cvtype, has_model, release) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// Owns the directory that holds every round's database files and removes it with its contents on
// destruction.
struct scratch {
  std::string dir;
  scratch() {
    char tmpl[] = "/tmp/zep_dvbench_XXXXXX";
    dir = mkdtemp(tmpl) ? tmpl : "";
    std::filesystem::create_directories(dir + "/srv");
  }
  ~scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The round number goes into the database name, so every round starts with an empty table;
// repeated names in one table would break the unique index.
double run_client(const scratch& s, int round) {
  dv_reset();
  dv_setenv(("DORVANEDIR=" + s.dir).c_str());
  dv_setenv("DORVANESERVER=srv");
  std::string db = "client" + std::to_string(round);
  dv_exec_immediate(("create database " + db + " with log").c_str());
  dv_exec_immediate(kCreate);
  dv_exec_immediate(kIndex);
  if (dv_sqlca.sqlcode != 0) return -1;
  auto t0 = std::chrono::steady_clock::now();
  // Inside the timed span, as the prepare in run_sqlite is.
  dv_prepare("cv_insert", kInsert);
  dv_begin();
  char name[32];
  // dv_int takes addresses, so the values need variables that outlive each dv_execute; one zero
  // serves several columns.
  int time = 1700000000, zero = 0, type = 10001, release = 10001;
  for (int i = 0; i < kRows; i++) {
    snprintf(name, sizeof name, "comp_%d", i);
    dv_var in[] = {dv_text("sub"),  dv_text("src"),   dv_text(name),    dv_text("1.0"), dv_text("owner"),
                   dv_text("work"), dv_int(&time),    dv_int(&time),    dv_int(&zero),  dv_int(&zero),
                   dv_int(&zero),   dv_int(&type),    dv_int(&zero),    dv_int(&release)};
    dv_execute("cv_insert", in, 14, nullptr, 0);
    if (dv_sqlca.sqlcode != 0) return -1;
  }
  dv_commit();
  // Taken after the commit but before dv_close, so closing isn't timed.
  double secs = seconds_since(t0);
  dv_close();
  return dv_sqlca.sqlcode == 0 ? secs : -1;
}

double run_sqlite(const scratch& s, int round) {
  sqlite3* db = nullptr;
  std::string file = s.dir + "/srv/plain" + std::to_string(round) + ".sqlite3";
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return -1;
  // Set before the tables are made; write-ahead logging then applies to the timed inserts.
  sqlite3_exec(db, "pragma journal_mode=wal", nullptr, nullptr, nullptr);
  sqlite3_exec(db, kCreateSqlite, nullptr, nullptr, nullptr);
  sqlite3_exec(db, kIndex, nullptr, nullptr, nullptr);
  auto t0 = std::chrono::steady_clock::now();
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, kInsert, -1, &st, nullptr);
  // Takes the write lock at once instead of at the first insert.
  sqlite3_exec(db, "begin immediate", nullptr, nullptr, nullptr);
  char name[32];
  bool ok = true;
  for (int i = 0; i < kRows && ok; i++) {
    snprintf(name, sizeof name, "comp_%d", i);
    const char* texts[] = {"sub", "src", name, "1.0", "owner", "work"};
    // SQLITE_STATIC makes SQLite keep the pointer without copying, so name must stay unchanged
    // until the step is done. Parameters count from 1, so the texts fill 1 to 6.
    for (int k = 0; k < 6; k++) sqlite3_bind_text(st, k + 1, texts[k], -1, SQLITE_STATIC);
    // Parameters 7 to 14, with the same values and order as the integers in run_client.
    int ints[] = {1700000000, 1700000000, 0, 0, 0, 10001, 0, 10001};
    for (int k = 0; k < 8; k++) sqlite3_bind_int(st, k + 7, ints[k]);
    ok = sqlite3_step(st) == SQLITE_DONE;
    benchmark::DoNotOptimize(sqlite3_last_insert_rowid(db));
    sqlite3_reset(st);
  }
  // A failed insert skips the commit, and closing the connection then rolls the open transaction
  // back.
  ok = ok && sqlite3_exec(db, "commit", nullptr, nullptr, nullptr) == SQLITE_OK;
  double secs = seconds_since(t0);
  // Must precede sqlite3_close, which refuses to close a connection that still has a prepared
  // statement.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return ok ? secs : -1;
}

// Both in turn, the order swapped each round.
void BM_ClientVsSqlite(benchmark::State& state) {
  // Declared outside the loop, so the directory lasts through all rounds, and the lambdas can hold
  // it by reference.
  scratch s;
  bench_pairs(state, kRows, [&](int round) { return run_client(s, round); },
              [&](int round) { return run_sqlite(s, round); },
              {"client_rows_per_s", "sqlite_rows_per_s", "client_per_sqlite", "the client's inserts failed",
               "the plain inserts failed"});
}
// Manual time is needed because bench_pairs reports each round as the sum of both runs. Six rounds
// give each order three turns; an odd number would favour one side.
BENCHMARK(BM_ClientVsSqlite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace
