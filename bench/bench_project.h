// The scratch project of the project-structure benchmarks: project 1
// ("project") whose root member 2 ("root", a dir) holds 1,000 directories
// of 9 files each, 10,000 component versions bound through one bind site
// each, written straight through the database client.
#pragma once
#include <string>
#include <vector>

#include "bench/bench_db.h"
#include "dvclient/dvclient.h"

// Builds the whole scratch project while the object is constructed, so a fixture that derives from
// it needs only to test ok before measuring. The constructor creates the tables and indexes, then
// inserts the tree in one transaction: add_cv writes a component version row, and add_binding
// writes the bsite and bind rows that hang it under its parent. Ids are not read back from the
// database but counted here, so the inserts must keep their order and the serial columns must
// start at 1.
constexpr int kBenchDirs = 1000;
constexpr int kBenchFilesPerDir = 9;
constexpr int kBenchMembers = kBenchDirs + kBenchDirs * kBenchFilesPerDir;  // below the root
constexpr int kBenchProject = 1, kBenchRoot = 2;

struct bench_project : bench_db {
  std::vector<int> dirs;  // ids of the directories
  bool ok = false;

  bench_project() {
    static const char* const tables[] = {
        "create table compver (id serial(1), status varchar(16,6), create_time integer, modify_time integer,"
        " owner varchar(32,12), is_asm integer, is_model integer, subsystem varchar(48,12), cvtype varchar(16,12),"
        " name varchar(155,18), version varchar(32,12), is_product integer, ui_info text, release integer,"
        " has_cvtype integer, has_model integer, has_super_type integer, acc_key_0 integer, acc_key_1 integer,"
        " acc_key_2 integer, acc_key_3 integer, acc_key_4 integer, acc_key_5 integer, acc_key_6 integer,"
        " acc_key_7 integer, acc_key_8 integer, acc_key_9 integer)",
        "create table bind (has_asm integer, has_bound_bs integer, has_child integer, has_parent integer,"
        " create_time integer, sync_time integer, wa_time integer)",
        "create table bsite (id serial(1), tag varchar(32,8), info varchar(255,32), ui_info text,"
        " is_bsite_of integer, has_bstype integer, has_next_bs integer)",
        "create index bind_asmpar on bind (has_asm, has_parent)",
        "create index bsite_is_bsite_of on bsite (is_bsite_of)",
    };
    // The first nonzero sqlcode stops the remaining statements, including one left by the base
    // class's create database, so the check after the loop still sees it.
    for (const char* t : tables)
      if (!dv_sqlca.sqlcode) dv_exec_immediate(t);
    if (dv_sqlca.sqlcode) return;
    dv_begin();
    add_cv("project", "project", 1);  // id 1
    add_cv("dir", "root", 0);         // id 2
    add_binding(kBenchProject, kBenchRoot);
    int id = kBenchRoot;
    for (int d = 0; d < kBenchDirs && !dv_sqlca.sqlcode; d++) {
      add_cv("dir", "dir" + std::to_string(d), 0);
      // Must step once for each add_cv to stay equal to the serial id. The first directory gets 3
      // and its files 4 to 12, the next directory 13, the last one 9993.
      int dir_id = ++id;
      dirs.push_back(dir_id);
      add_binding(kBenchRoot, dir_id);
      for (int f = 0; f < kBenchFilesPerDir && !dv_sqlca.sqlcode; f++) {
        add_cv("file", "file" + std::to_string(d) + "_" + std::to_string(f), 0);
        add_binding(dir_id, ++id);
      }
    }
    dv_commit();
    ok = !dv_sqlca.sqlcode;
  }

 private:
  int bsites_ = 0;

  static void add_cv(const char* cvtype, const std::string& name, int is_asm) {
    int a = is_asm, t = 1000;
    // dv_int takes addresses, so the integers sit in locals that live until dv_exec returns. The
    // id column is left out of the insert and comes from the serial.
    dv_var in[] = {dv_text("sub"), dv_text(cvtype), dv_text(name.c_str()), dv_text("1"), dv_text("0"), dv_int(&t),
                   dv_int(&a)};
    dv_exec("insert into compver (subsystem, cvtype, name, version, status, modify_time, is_asm)"
            " values (?, ?, ?, ?, ?, ?, ?)",
            in, 7);
  }

  void add_binding(int parent, int child) {
    int p = parent, c = child, next = -1, project = kBenchProject;
    dv_var in[] = {dv_int(&p), dv_int(&next)};
    dv_exec("insert into bsite (is_bsite_of, has_next_bs) values (?, ?)", in, 2);
    // Follows the serial id of the bsite row just inserted. Bindings are added in child order from
    // member 2 on, so the site id is the child's id less one: root 2 has site 1, directory 3 has
    // site 2.
    int bs = ++bsites_;
    dv_var b[] = {dv_int(&project), dv_int(&bs), dv_int(&p), dv_int(&c)};
    dv_exec("insert into bind (has_asm, has_bound_bs, has_parent, has_child, create_time, sync_time, wa_time)"
            " values (?, ?, ?, ?, 0, 0, 0)",
            b, 4);
  }
};
