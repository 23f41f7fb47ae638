// road_bench: component versions created in a running session's engine, one
// remote call of cmdsrv:create each, beside the same rows inserted into a
// SQLite table of the same layout, one transaction each.  The two sides run
// in alternating pairs (the order swapped every pair); prints each side's
// rate and the ratio of the creates' time to the inserts'.  Run by
// bench/road_bench.sh, which starts the session.
//
//   road_bench <engine address> <database file> <type> <name prefix> [count [pairs]]
//
// The database file is the session's database, read only for the table's
// layout; the inserts go to a new file beside it.
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "crfc/crfc.h"
#include "kiv/dval.h"

namespace {

double now_s() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The compver table with its indexes, as the session's database has them,
// in a new file; null on failure.
sqlite3* anchor_db(const std::string& from, const std::string& file) {
  sqlite3 *src = nullptr, *db = nullptr;
  std::vector<std::string> ddl;
  if (sqlite3_open_v2(from.c_str(), &src, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(src, "select sql from sqlite_master where tbl_name = 'compver' and sql is not null "
                            "order by type desc", -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW) ddl.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
  }
  sqlite3_close(src);
  unlink(file.c_str());
  if (ddl.empty() || sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  // The database client's settings.
  bool ok = sqlite3_exec(db, "pragma journal_mode=wal; pragma synchronous=normal;", nullptr, nullptr, nullptr) == SQLITE_OK;
  for (const std::string& s : ddl) ok = ok && sqlite3_exec(db, s.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok) {
    fprintf(stderr, "road_bench: %s\n", sqlite3_errmsg(db));
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

struct Run {
  std::string address, type, prefix;
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
};

// Seconds for the creates of names [from, to), or -1 when one failed.
double creates(Run& r, int from, int to) {
  double t0 = now_s();
  for (int i = from; i < to; i++) {
    std::string name = r.prefix + std::to_string(i);
    char* out = nullptr;
    if (!crfc_call_by_name(r.address.c_str(), BT_STRING, &out, "cmdsrv", "create", BT_STRING, r.type.c_str(),
                           BT_STRING, name.c_str(), BT_VOID, 60) ||
        !out || std::string(out).compare(0, 8, "ERROR:  ") == 0) {
      fprintf(stderr, "road_bench: create %s: %s\n", name.c_str(), out ? out : "no answer");
      return -1;
    }
  }
  return now_s() - t0;
}

// Seconds for the inserts of the same rows, one transaction each.
double inserts(Run& r, int from, int to) {
  double t0 = now_s();
  for (int i = from; i < to; i++) {
    std::string name = r.prefix + std::to_string(i);
    int64_t t = time(nullptr);
    sqlite3_stmt* st = r.insert;
    bool ok = sqlite3_exec(r.db, "begin", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_bind_text(st, 1, r.type.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 3, t);
    sqlite3_bind_int64(st, 4, t);
    ok = ok && sqlite3_step(st) == SQLITE_DONE;
    sqlite3_reset(st);
    ok = ok && sqlite3_exec(r.db, "commit", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok) {
      fprintf(stderr, "road_bench: insert %s: %s\n", name.c_str(), sqlite3_errmsg(r.db));
      return -1;
    }
  }
  return now_s() - t0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: road_bench <engine address> <database file> <type> <name prefix> [count [pairs]]\n");
    return 2;
  }
  Run r;
  r.address = argv[1];
  r.type = argv[3];
  r.prefix = argv[4];
  int count = argc > 5 ? atoi(argv[5]) : 1000, pairs = argc > 6 ? atoi(argv[6]) : 10;
  if (count <= 0 || pairs <= 0 || count % pairs != 0) {
    fprintf(stderr, "road_bench: the count must be a positive multiple of the pairs\n");
    return 2;
  }
  std::string file = std::string(argv[2]) + ".bench";
  r.db = anchor_db(argv[2], file);
  if (!r.db ||
      sqlite3_prepare_v2(r.db,
                         "insert into compver (status, create_time, modify_time, owner, is_asm, is_model, subsystem, "
                         "cvtype, name, version, is_product, release, has_cvtype, has_model, has_super_type) "
                         "values ('working', ?3, ?4, 'demo', 0, 0, 'zep', ?1, ?2, '1', 0, 0, 1, 1, 0)",
                         -1, &r.insert, nullptr) != SQLITE_OK) {
    fprintf(stderr, "road_bench: no table to insert into\n");
    return 1;
  }
  if (crfc_init() != 1 || crfc_connect(r.address.c_str(), nullptr, nullptr) != 1) {
    fprintf(stderr, "road_bench: cannot reach the engine at %s\n", r.address.c_str());
    return 1;
  }
  double made = 0, plain = 0;
  int step = count / pairs;
  for (int p = 0; p < pairs; p++) {
    int from = p * step, to = from + step;
    double a, b;
    if (p % 2 == 0) {
      a = creates(r, from, to);
      b = inserts(r, from, to);
    } else {
      b = inserts(r, from, to);
      a = creates(r, from, to);
    }
    if (a < 0 || b < 0) return 1;
    made += a;
    plain += b;
  }
  sqlite3_finalize(r.insert);
  sqlite3_close(r.db);
  unlink(file.c_str());
  unlink((file + "-wal").c_str());
  unlink((file + "-shm").c_str());
  printf("creates/s %.0f inserts/s %.0f ratio %.2f\n", count / made, count / plain, made / plain);
  return 0;
}
