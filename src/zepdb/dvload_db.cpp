// zepdb_load_dvn's program: the inserts behind the dump reader, the
// schema version and the statistics.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "dbutil/dbu_util.h"
#include "dvclient/dvclient.h"
#include "platform/etc.h"
#include "platform/message.h"
#include "platform/prod.h"
#include "zepdb/dbu_dump.h"
#include "zepdb/dvload.h"

namespace {

constexpr const char* kProductName = "Kelvor Ostrand Marlune";

int (*g_schema_update)(const char*) = nullptr;

// Prints the codes of the client's most recent statement, so it must be called before another
// statement replaces them.
[[noreturn]] void step_failed(const char* step) {
  Msg_Print(MSG_ERROR, "%s failed (%d)\n", step, dv_sqlca.sqlcode);
  Msg_Print(MSG_OUT, "ISAM (%d)\n", dv_sqlca.isam);
  exit(1);
}

// Runs a statement kept by the client for its text (the batch commits).
void work(const char* statement) {
  dv_exec(statement, nullptr, 0);
  if (dv_sqlca.sqlcode != 0) step_failed(statement);
}

// The insert statement of each loaded table ("%s": the table name).
const char* const kInsert[DVL_TABLES] = {
    "insert into %s (id, name, modify_time, textval, binval,\t\tstrval, intval, floatval, is_attr_of, "
    "has_attype) values \t\t(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    "insert into bind ( has_asm , has_bound_bs , has_child , has_parent , create_time , sync_time , "
    "wa_time ) values ( ? , ? , ? , ? , ? , ? , ? )",
    "insert into bsite ( id , tag , info , ui_info , is_bsite_of , has_bstype , has_next_bs ) values ( ? "
    ", ? , ? , ? , ? , ? , ? )",
    "insert into compver ( id , status , create_time , modify_time , owner , is_asm , is_model , subsystem "
    ", cvtype , name , version , release , is_product , ui_info , has_cvtype , has_model , has_super_type "
    ", acc_key_0 , acc_key_1 , acc_key_2 , acc_key_3 , acc_key_4 , acc_key_5 , acc_key_6 , acc_key_7 , "
    "acc_key_8 , acc_key_9 ) values ( ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , "
    "? , ? , ? , ? , ? , ? , ? , ? , ? , ? )",
    "insert into control ( id , nextid , info ) values ( ? , ? , ? )",
    nullptr,
    nullptr,
    "insert into relate ( name , from_cv , to_cv , create_time ) values ( ? , ? , ? , ? )",
    "insert into %s (id, name) values (?, ?)",
    "insert into acckeys (acc_key, attr_name, attr_value) values (?, ?, ?)",
};
// Column kinds in statement order: i integer, f float, s character column
// (attrib strval and control info arrive as texts but are character
// columns), t text, b byte.
const char* const kKinds[DVL_TABLES] = {"isitbsifii", "iiiiiii", "isstiii", "isiisiissssiitiiiiiiiiiiiii",
                                        "iis",        "",        "",        "siii",
                                        "is",         "iss"};

// Turns the reader's calls into database work. table_begin prepares the insert and opens a
// transaction, record executes the insert, batch_done commits and opens the next transaction, and
// table_end commits the rest. A failure ends the process inside the hook, so the hooks return true
// whenever they return at all. The caller must fill selected before the reading starts.
struct db_hooks : dvload_hooks {
  bool selected[DVL_TABLES];
  // Statement names, set by table_begin and used by record. The longest, such as dvload_compver,
  // has 14 characters.
  char stmt[DVL_TABLES][32];
  dvload_table current = DVL_ATTRIB;

  // Rows of control are inserted without an explicit transaction, and element and product insert
  // nothing, so begin and commit are left out for these three.
  static bool transactional(dvload_table t) { return t != DVL_CONTROL && t != DVL_ELEMENT && t != DVL_PRODUCT; }

  bool default_key(int index, const char* name) override {
    // The default keys occupy the control ids from DBU_CTL_ACCKEY_DEFAULT up to
    // DBU_CTL_ACCKEY_EXTRA; a larger index would run into the custom keys and is refused.
    if (index >= DBU_CTL_ACCKEY_EXTRA - DBU_CTL_ACCKEY_DEFAULT || !dbu_set_control(DBU_CTL_ACCKEY_DEFAULT + index, name)) {
      Msg_Print(MSG_ERROR, "Can not set default acc keys %s at %d.\n", name, index);
      exit(1);
    }
    return true;
  }
  // Custom keys stored so far; it gives them consecutive ids in the order of the dump.
  int extras = 0;
  bool custom_keys_begin() override {
    // Remove the extra keys from the last one down.
    int last = DBU_CTL_ACCKEY_EXTRA;
    char info[DBU_CONTROL_INFO_MAX + 1];
    while (last < DBU_CTL_ACCKEY_EXTRA + 1000 && dbu_get_control(last, info, sizeof info) && *info) ++last;
    // The search above leaves last one past the final key, stopping at the first missing or empty
    // one. With three keys it ends at DBU_CTL_ACCKEY_EXTRA + 3 and the ids + 2, + 1 and + 0 are
    // deleted. Going down leaves no gap if a deletion fails, so a later search still finds the
    // remaining keys.
    for (int id = last - 1; id >= DBU_CTL_ACCKEY_EXTRA; --id)
      if (!dbu_delete_control(id)) {
        Msg_Print(MSG_ERROR, "Failed to remove custom acc keys.\n");
        exit(1);
      }
    return true;
  }
  bool custom_key(const char* name) override {
    if (!dbu_set_control(DBU_CTL_ACCKEY_EXTRA + extras++, name)) {
      Msg_Print(MSG_ERROR, "Failed to set custom acc keys: %s.\n", name);
      exit(1);
    }
    return true;
  }
  bool table_begin(dvload_table t) override {
    current = t;
    // These two have no insert statement, so the return must come before kInsert is used. Their
    // records are still read from the dump.
    if (t == DVL_ELEMENT || t == DVL_PRODUCT) {
      Msg_Print(MSG_OUT, "skipping table %s...\n", dvload_table_name(t));
      return true;
    }
    Msg_Print(MSG_OUT, "loading table %s...\n", dvload_table_name(t));
    char text[1024];
    // The statements that spell out their table name have no placeholder for it, and snprintf then
    // ignores the extra argument.
    snprintf(text, sizeof text, kInsert[t], dvload_table_name(t));
    snprintf(stmt[t], sizeof stmt[t], t == DVL_ACCKEYS ? "insert_acckeys" : "dvload_%s", dvload_table_name(t));
    dv_prepare(stmt[t], text);
    if (dv_sqlca.sqlcode != 0) step_failed(t == DVL_ACCKEYS ? "prepare insert_acckeys" : "prepare cursor");
    // A null or empty release name gets a statement of its own with the value written into its
    // text; record picks the one that fits and binds the id alone.
    if (t == DVL_RELEASE) {
      snprintf(text, sizeof text, "insert into %s (id, name) values (?, NULL)", "release");
      dv_prepare("dvload_release_null", text);
      // The second statement is prepared only after the first succeeded, so the single test below
      // still sees the error code of whichever failed.
      if (dv_sqlca.sqlcode == 0) {
        snprintf(text, sizeof text, "insert into %s (id, name) values (?, '')", "release");
        dv_prepare("dvload_release_empty", text);
      }
      if (dv_sqlca.sqlcode != 0) step_failed("prepare cursor");
    }
    if (transactional(t)) work("begin work");
    return true;
  }
  bool record(dvload_table t, dvload_value* cols) override {
    // The record has already been read when it is skipped here, so the reader goes on in step. The
    // acckeys rows are inserted whatever the selection says: "-t bind" loads bind and acckeys.
    if (t == DVL_ELEMENT || t == DVL_PRODUCT || !(t == DVL_ACCKEYS || selected[t])) return true;
    const char* kinds = kKinds[t];
    int n = static_cast<int>(strlen(kinds));
    dv_var in[DVL_MAX_COLUMNS];
    // The variables in the array in are built from addresses in these arrays and in cols, so all
    // of them must stay in place until dv_execute has returned.
    int ints[DVL_MAX_COLUMNS];
    double floats[DVL_MAX_COLUMNS];
    dv_blob blobs[DVL_MAX_COLUMNS];
    const char* name = stmt[t];
    // Values the loader normalises.
    if (t == DVL_ATTRIB) {
      cols[3].null = false;                                 // textval: never null
      // The value starts with its four length bytes, so a size of 4 means that no data follows. A
      // longer value is passed on with those bytes in front.
      if (cols[4].s.size() <= 4) cols[4].null = true;       // binval of length 0
    }
    if (t == DVL_BSITE || t == DVL_COMPVER) {
      dvload_value& ui = cols[t == DVL_BSITE ? 3 : 13];
      // Unlike the text of attrib, an empty ui_info is stored as null.
      if (ui.s.empty()) ui.null = true;
    }
    if (t == DVL_BSITE && cols[6].null) cols[6] = {false, rand() ? -rand() : -1, 0, {}};
    if (t == DVL_RELEASE && (cols[1].null || cols[1].s.empty())) {
      name = cols[1].null ? "dvload_release_null" : "dvload_release_empty";
      n = 1;
    }
    for (int c = 0; c < n; ++c) {
      dvload_value& v = cols[c];
      switch (kinds[c]) {
        case 'i':
          ints[c] = v.i;
          // A null integer is marked in the variable itself, whereas strings and floats use a null
          // text and blobs an indicator of -1.
          if (v.null) dv_set_null(&ints[c]);
          in[c] = dv_int(&ints[c]);
          break;
        case 'f':
          floats[c] = v.f;
          in[c] = v.null ? dv_text(nullptr) : dv_float(&floats[c]);
          break;
        case 's': in[c] = dv_text(v.null ? nullptr : v.s.c_str()); break;
        default:
          blobs[c] = {v.s.data(), static_cast<int>(v.s.size()), v.null ? -1 : 0};
          in[c] = dv_blobvar(&blobs[c]);
          break;
      }
    }
    dv_execute(name, in, n, nullptr, 0);
    if (dv_sqlca.sqlcode != 0) {
      Msg_Print(MSG_ERROR, "Failed to add record to table %s (%d), terminating\n", dvload_table_name(t),
                dv_sqlca.sqlcode);
      Msg_Print(MSG_OUT, "ISAM (%d)\n", dv_sqlca.isam);
      // The open transaction is not committed, but earlier batches and tables already are, so the
      // database is left partly loaded.
      exit(1);
    }
    return true;
  }
  bool batch_done(dvload_table t, int count) override {
    if (!transactional(t)) return true;
    Msg_Print(MSG_DEBUG, "%d records have been inserted so far.\n", count);
    work("commit work");
    // A new transaction is opened even if no record follows. With exactly 200 records the second
    // batch ends here and table_end then commits an empty transaction.
    work("begin work");
    return true;
  }
  bool table_end(dvload_table t) override {
    if (transactional(t)) work("commit work");
    return true;
  }
};

[[noreturn]] void usage() {
  Msg_Print(MSG_ERROR, "usage: dvload <dbname> [ -{t|x} <tabname> ]\n");
  exit(1);
}

}  // namespace

void dvload_set_schema_update(int (*update)(const char*)) { g_schema_update = update; }

int dvload_main(int argc, char** argv) {
  // The handler is set before the arguments are checked, so that the usage message goes through it
  // too.
  Msg_SetHandler(dbu_msg_handler);
  // The dump is read in large blocks.
  static char buffer[1 << 18];
  // This has to come before the first read from standard input, and the buffer is static because
  // the stream keeps using it.
  setvbuf(stdin, buffer, _IOFBF, sizeof buffer);
  db_hooks hooks;
  for (bool& s : hooks.selected) s = true;
  // The database name stands alone or is followed by a switch and one table name; a switch without
  // a name is refused.
  if (argc != 2 && argc != 4) usage();
  if (argc == 4) {
    bool only = !strcmp(argv[2], "-t");
    if (!only && strcmp(argv[2], "-x")) usage();
    int chosen = -1;
    // The names element, product and acckeys are not in this list and are reported as unknown.
    for (int t : {DVL_ATTRIB, DVL_BIND, DVL_BSITE, DVL_COMPVER, DVL_CONTROL, DVL_RELATE, DVL_RELEASE})
      if (!strcmp(argv[3], dvload_table_name(static_cast<dvload_table>(t)))) chosen = t;
    if (chosen < 0) {
      Msg_Print(MSG_ERROR, "Table %s does not exist!\n\n", argv[3]);
      exit(1);
    }
    // With "-t bind" the flag of bind alone is set; with "-x bind" every flag but that one is.
    for (int t = 0; t < DVL_TABLES; ++t) hooks.selected[t] = only ? t == chosen : t != chosen;
  }
  const char* dbname = argv[1];
  etc_InitWinsock();
  Msg_Print(MSG_DEBUG, "'stdin' successfully changed to binary mode\n");
  if (!dbu_connect(dbname, 1)) {
    Msg_Print(MSG_ERROR, "Failed to select database %s exclusively, terminating\n", dbname);
    exit(1);
  }
  Msg_Print(MSG_OUT, "set lock mode to wait\n");
  if (!dbu_set_lock_mode(0)) {
    Msg_Print(MSG_ERROR, "Failed to set lock mode to wait, terminating\n");
    exit(1);
  }
  // The target's release is checked before any of the dump is read, so a refused database has
  // received no rows.
  std::string target = dbu_get_dbversion_d();
  if (target == "3.1" || target == "4.0" || target == "4.0.1") {
    Msg_Print(MSG_ERROR, "Cannot load into version %s db, terminating\n", target.c_str());
    exit(1);
  }
  dvload_header h;
  if (!dvload_read_header(&h)) exit(1);
  Msg_Print(MSG_OUT, "loading %s dump file version %s platform %s ...\n", kProductName, h.version.c_str(),
            h.platform.c_str());
  // Taken once, so that all bind rows without a creation time of their own get the same one.
  long load_time = static_cast<long>(time(nullptr));
  if (!dvload_read_body(h, &hooks, load_time)) exit(1);
  if (!dbu_set_schema_version(h.schema.c_str())) step_failed("set schema version");
  // Numbers are compared, not texts. A dump without a schema number has -1 and so differs from any
  // installation that has one, which leads to the schema update.
  int product = dbu_schema_number(prod_GetVersion(PROD_VERSION_SCHEMA));
  if (h.number == product) {
    Msg_Print(MSG_DEBUG, "dbversion: %s  dump file version: %s.\n", target.c_str(), h.version.c_str());
    // The first three characters decide, so "4.5" and "4.5.1" count as the same release and give
    // no note.
    if (target.compare(0, 3, h.version, 0, 3) != 0)
      Msg_Print(MSG_OUT, "Note: You must run 'zepdb upgrade' on this database before using it.\n");
  } else {
    if (!dbu_set_schema_version(h.schema.c_str())) step_failed("set schema version");
    if (!g_schema_update) {
      Msg_Print(MSG_ERROR, "The schema update for a dump of schema version %s is not available.\n",
                h.schema.c_str());
      exit(1);
    }
    if (!g_schema_update(dbname)) exit(1);
  }
  // The rows are already stored by now, so a failure here or in closing is reported but leaves the
  // exit status at 0.
  if (!dbu_update_statistics(1)) Msg_Print(MSG_WARNING, "Failed to update statistics.\n");
  if (!dbu_close()) Msg_Print(MSG_ERROR, "Failed to close database %s \n", dbname);
  return 0;
}
