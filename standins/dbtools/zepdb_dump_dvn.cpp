// zepdb_dump_dvn <server-side name>: writes the database as a dump on
// standard output, in the layout its schema version asks for.  Control rows
// that every new database holds (versions, path, acceleration-key names) are
// left out, so that loading the dump into a new database never collides
// with them.  Messages go to standard error.
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dbutil/dbu_util.h"
#include "dvclient/dvclient.h"
#include "platform/message.h"
#include "zepdb/dbu_dump.h"

namespace {

// Field kinds of a dumped column: i integer, f float, s string, t text, b binary.
struct table_layout {
  const char* name;
  const char* columns;  // select list
  const char* kinds;
  const char* where;
};

const table_layout kTables[] = {
    {"attrib", "id, name, modify_time, textval, binval, strval, intval, floatval, is_attr_of, has_attype",
     "isitbtifii", ""},
    {"bind", "has_asm, has_bound_bs, has_child, has_parent, create_time, sync_time, wa_time", "iiiiiii", ""},
    {"bsite", "id, tag, info, ui_info, is_bsite_of, has_bstype, has_next_bs", "isstiii", ""},
    {"compver",
     "id, status, create_time, modify_time, owner, is_asm, is_model, subsystem, cvtype, name, version, "
     "release, is_product, ui_info, has_cvtype, has_model, has_super_type, acc_key_0, acc_key_1, "
     "acc_key_2, acc_key_3, acc_key_4, acc_key_5, acc_key_6, acc_key_7, acc_key_8, acc_key_9",
     "isiisiissssiitiiiiiiiiiiiii", ""},
    {"control", "id, nextid, info", "iit", " where id > 3 and id < 10"},
    {"relate", "name, from_cv, to_cv, create_time", "siii", ""},
    {"release", "id, name", "is", ""},
    {"acckeys", "acc_key, attr_name, attr_value", "iss", ""},
};

void to_stderr(const void* text, int type) {
  static const char* const prefixes[] = {"", "", "WARNING:  ", "ERROR:  ", "FATAL ERROR:  ", ""};
  if (type == MSG_DEBUG && !getenv("ZEP_DEBUG")) return;
  if (type >= 0 && type < 6) fputs(prefixes[type], stderr);
  fputs(static_cast<const char*>(text), stderr);
}

bool dump_table(const table_layout& t) {
  int n = static_cast<int>(strlen(t.kinds));
  std::string query = std::string("select ") + t.columns + " from " + t.name + t.where;
  std::string stmt = std::string("dump_") + t.name, cur = stmt + "_cursor";
  dv_prepare(stmt.c_str(), query.c_str());
  if (dv_sqlca.sqlcode == 0) dv_declare(cur.c_str(), stmt.c_str());
  if (dv_sqlca.sqlcode == 0) dv_open_cursor(cur.c_str(), nullptr, 0);
  if (dv_sqlca.sqlcode != 0) {
    dbu_sqlerr("zepdb_dump_dvn");
    return false;
  }
  int ints[32], ind[32];
  double floats[32];
  char strs[32][256];
  dv_blob blobs[32];
  dv_var out[32];
  for (int c = 0; c < n; ++c) {
    blobs[c] = {nullptr, 0, 0};
    switch (t.kinds[c]) {
      case 'i': out[c] = dv_int(&ints[c], &ind[c]); break;
      case 'f': out[c] = dv_float(&floats[c], &ind[c]); break;
      case 's': out[c] = dv_char(strs[c], sizeof strs[c], &ind[c]); break;
      default: out[c] = dv_blobvar(&blobs[c]); break;
    }
  }
  dbu_dump_table(t.name);
  for (;;) {
    dv_fetch(cur.c_str(), out, n);
    if (dv_sqlca.sqlcode == DV_NOTFOUND) break;
    if (dv_sqlca.sqlcode != 0) {
      dbu_sqlerr("zepdb_dump_dvn");
      return false;
    }
    dbu_dump_rs();
    for (int c = 0; c < n; ++c) {
      char num[64];
      bool null = t.kinds[c] == 't' || t.kinds[c] == 'b' ? blobs[c].ind < 0 : ind[c] < 0;
      switch (t.kinds[c]) {
        case 'i':
          *std::to_chars(num, num + sizeof num - 1, ints[c]).ptr = '\0';  // as "%d" writes it
          dbu_dump_int(null ? nullptr : num);
          break;
        case 'f':
          snprintf(num, sizeof num, "%.9g", floats[c]);
          dbu_dump_float(null ? nullptr : num);
          break;
        case 's': dbu_dump_string(null ? nullptr : strs[c]); break;
        case 't': {
          // Texts end at their first NUL (stored values carry one).
          size_t len = null ? 0 : strnlen(blobs[c].data ? blobs[c].data : "", static_cast<size_t>(blobs[c].size));
          null ? dbu_dump_text(nullptr) : dbu_dump_text_n(blobs[c].data ? blobs[c].data : "", len);
          break;
        }
        default: {
          // Stored binaries are already a 4-byte length and the bytes.
          const unsigned char* v = reinterpret_cast<const unsigned char*>(blobs[c].data);
          bool empty = null || blobs[c].size < 4;
          unsigned long len = empty ? 0 : (static_cast<unsigned long>(v[0]) << 24 | v[1] << 16 | v[2] << 8 | v[3]);
          // A damaged value claiming more bytes than it holds is refused.
          if (len > static_cast<unsigned long>(blobs[c].size) - 4)
            dbu_dump_fail("Stored binary value is shorter than its length, aborting\n");
          dbu_dump_binary(empty ? nullptr : v);
          break;
        }
      }
      if (t.kinds[c] == 't' || t.kinds[c] == 'b') dv_blob_free(&blobs[c]);
    }
    dbu_dump_re();
  }
  dv_close_cursor(cur.c_str());
  dv_free(cur.c_str());
  dv_free(stmt.c_str());
  dbu_dump_tblend(t.name);
  return true;
}

bool dump_section(const char* name, int first, int last) {
  dbu_dump_section_start(name);
  for (int id = first; id <= last; ++id) {
    char info[DBU_CONTROL_INFO_MAX + 1];
    if (!dbu_get_control(id, info, sizeof info) || !*info) break;
    dbu_dump_section_item(info);
  }
  return dbu_dump_section_end();
}

}  // namespace

int main(int argc, char** argv) {
  Msg_SetHandler(to_stderr);
  // Large writes into a larger pipe: the loader at its other end wakes
  // less often (the pipe size fails harmlessly on a file).
  static char buffer[1 << 18];
  setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
  if (argc != 2) {
    Msg_Print(MSG_ERROR, "usage: zepdb_dump_dvn <dbname>\n");
    return 1;
  }
  // The connection settings come from the environment (DORVANEDIR, DORVANESERVER).
  dv_open(argv[1], 0);
  if (dv_sqlca.sqlcode != 0) {
    Msg_Print(MSG_ERROR, "Failed to select database %s, terminating\n", argv[1]);
    return 1;
  }
  char version[DBU_VERSION_SIZE] = "", schema[DBU_VERSION_SIZE] = "";
  dbu_get_control(DBU_CTL_VERSION, version, sizeof version);
  dbu_get_schema_version(schema, sizeof schema);
  int number = dbu_schema_number(schema);
  dbu_dump_version(version);
  dbu_dump_platform("WINDOWS_NT");
  dbu_dump_schemaversion(schema);
  if (number >= 112) {
    dump_section("DEFAULT ACC_KEYS", DBU_CTL_ACCKEY_DEFAULT, DBU_CTL_ACCKEY_EXTRA - 1);
    dump_section("CUSTOM ACC_KEYS", DBU_CTL_ACCKEY_EXTRA, DBU_CTL_ACCKEY_EXTRA + 999);
  }
  for (const table_layout& t : kTables) {
    if (!strcmp(t.name, "release") && number < 102) continue;
    if (!strcmp(t.name, "acckeys") && number < 105) continue;
    if (!dump_table(t)) return 1;
  }
  dbu_dump_finish();
  dv_close();
  return 0;
}
