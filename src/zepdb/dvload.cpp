// The dump loader: the reading of a dump into column values, and the
// program that inserts them.
#include "zepdb/dvload.h"

#include <cstring>
#include <string_view>

#include "platform/message.h"
#include "zepdb/dbu_dump.h"

namespace {

const char* const kNames[DVL_TABLES] = {"attrib", "bind",    "bsite",   "compver", "control",
                                        "element", "product", "relate", "release", "acckeys"};

// One field of a record as the dump holds it: its kind (i, f, s, t, b), the
// insert column it fills (-1: read and dropped) and, for strings, the
// column's width in characters (0: any width, cut at 255).
struct field {
  char kind;
  int column;
  int width;
};

bool starts_with(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

// The fields of a table's records under a header, in dump order.
int layout(dvload_table t, const dvload_header& h, field* f) {
  int n = 0;
  auto add = [&](char kind, int column, int width = 0) { f[n++] = {kind, column, width}; };
  switch (t) {
    case DVL_ATTRIB:
      add('i', 0), add('s', 1, 32), add('i', 2), add('t', 3), add('b', 4), add('t', 5), add('i', 6),
          add('f', 7), add('i', 8), add('i', 9);
      break;
    case DVL_BIND:
      for (int c = 0; c < 4; ++c) add('i', c);
      // Fields that an older release did not write are left out of the layout; set_defaults
      // supplies values for their columns.
      if (h.bind_create) add('i', 4), add('i', 5);
      if (h.bind_wa) add('i', 6);
      break;
    case DVL_BSITE:
      add('i', 0), add('s', 1, 32), add('s', 2, 255), add('t', 3), add('i', 4), add('i', 5), add('i', 6);
      break;
    case DVL_COMPVER: {
      add('i', 0), add('s', 1, 16), add('i', 2), add('i', 3), add('s', 4, 32), add('i', 5), add('i', 6);
      add('s', 7, 48), add('s', 8, 16), add('s', 9, 155), add('s', 10, 32);
      // Before schema 102 the record holds a single integer at this place. It is read and dropped
      // to keep the following fields aligned, and columns 11 and 12 stay null.
      if (h.number >= 102)
        add('i', 11), add('i', 12);
      else
        add('i', -1);
      add('t', 13), add('i', 14), add('i', 15), add('i', 16);
      if (h.number >= 105)
        for (int k = 0; k < 10; ++k) add('i', 17 + k);
      break;
    }
    case DVL_CONTROL: add('i', 0), add('i', 1), add('t', 2); break;
    case DVL_ELEMENT:
    case DVL_PRODUCT:
      // Tables of old releases: read and dropped.
      for (char k : std::string_view(t == DVL_ELEMENT ? "iiisstiiii" : "iiiiitti")) add(k, -1, 0);
      break;
    case DVL_RELATE:
      add('s', 0, 32), add('i', 1), add('i', 2);
      if (h.number >= 100) add('i', 3);
      break;
    case DVL_RELEASE: add('i', 0), add('s', 1, 250); break;
    case DVL_ACCKEYS: add('i', 0), add('s', 1, 32), add('s', 2, 0); break;
    default: break;
  }
  return n;
}

int column_count(dvload_table t) {
  // Zero stands for the two tables that are read and dropped; the other counts match the
  // placeholders of the insert statements.
  static const int counts[DVL_TABLES] = {10, 7, 7, 27, 3, 0, 0, 4, 2, 3};
  return counts[t];
}

// Reads one record's fields into cols (prefilled with the table's defaults).
void read_record(const field* f, int n, dvload_value* cols) {
  // Dropped fields are still parsed and checked, and their values land here instead of in a
  // column.
  dvload_value scratch;
  char buf[257];
  for (int k = 0; k < n; ++k) {
    dvload_value& v = f[k].column >= 0 ? cols[f[k].column] : scratch;
    switch (f[k].kind) {
      case 'i': v.null = !dbu_load_int(&v.i); break;
      case 'f': v.null = !dbu_load_float(&v.f); break;
      case 's': {
        // The limit includes the terminating zero: a width of 32 accepts 32 characters, and a 33rd
        // makes the result -1. The largest limit is 256, within buf.
        int limit = f[k].width ? f[k].width + 1 : 256;
        int r = dbu_load_string(buf, limit);
        // A value wider than its column is refused; only an acckeys value is cut.
        if (r < 0 && f[k].width) dbu_dump_fail("Illegal data in input stream, aborting\n");
        v.null = r == 0;
        if (r) v.s = buf;
        break;
      }
      case 't': {
        bool null = false;
        dbu_load_text(&v.s, DVL_TEXT_CAPACITY, &null);
        v.null = null;
        break;
      }
      // A null binary arrives as four zero length bytes and is not marked null here; the record
      // hook decides what an empty one means.
      default: dbu_load_binary(&v.s, DVL_BINARY_MAX); v.null = false; break;
    }
  }
  // The end line is read after the last field, so a record with more or fewer fields than the
  // layout is refused instead of shifting the next one.
  dbu_load_re();
}

void set_defaults(dvload_table t, const dvload_header& h, long load_time, dvload_value* cols) {
  // Values are cleared in place: their text buffers serve the next record.
  for (int c = 0; c < column_count(t); ++c) {
    // A column that no field fills stays null unless it is given a value below.
    cols[c].null = true;
    cols[c].i = 0;
    cols[c].f = 0;
    cols[c].s.clear();
  }
  if (t == DVL_BIND) {
    // A dump without the bind times gets the time of the load as column 4 and 0 as column 5.
    if (!h.bind_create) cols[4] = {false, static_cast<int>(load_time), 0, {}}, cols[5] = {false, 0, 0, {}};
    if (!h.bind_wa) cols[6] = {false, 0, 0, {}};
  }
  if (t == DVL_RELATE && h.number < 100) cols[3] = {false, 0, 0, {}};
}

// Runs one table block: table_begin, then record for each row with batch_done after every
// DVL_COMMIT_EVERY rows, then table_end. The hook comes before the table's first line is read and
// table_end before its last, so malformed input ends the process with the hook's work for this
// table already begun.
bool read_table(dvload_table t, const dvload_header& h, dvload_hooks* hooks, long load_time) {
  field f[40];
  int n = layout(t, h, f);
  dvload_value cols[DVL_MAX_COLUMNS];
  if (!hooks->table_begin(t)) return false;
  dbu_load_table(kNames[t]);
  int count = 0;
  while (dbu_load_rs()) {
    set_defaults(t, h, load_time, cols);
    read_record(f, n, cols);
    if (!hooks->record(t, cols)) return false;
    if (++count % DVL_COMMIT_EVERY == 0 && !hooks->batch_done(t, count)) return false;
  }
  if (!hooks->table_end(t)) return false;
  dbu_load_tblend(kNames[t]);
  return true;
}

}  // namespace

const char* dvload_table_name(dvload_table t) { return kNames[t]; }

void dvload_derive(dvload_header* h) {
  const std::string& v = h->version;
  // Just these two releases lack the bind times. A version such as "4.0.2" has them, yet still
  // counts as older than 4.5 below.
  h->bind_create = !(v == "4.0" || v == "4.0.1");
  bool before45 = false;
  // Prefixes are compared, so "4.3.1" is treated like "4.3".
  for (const char* p : {"4.0", "4.1", "4.2", "4.3", "4.4"}) before45 = before45 || starts_with(v, p);
  h->bind_wa = !before45;
  h->old_tables = before45 || starts_with(v, "4.5");
  h->number = dbu_schema_number(h->schema.c_str());
}

// Reads the header lines in their fixed order. Each value is copied before the next call because
// the dump reader returns the same buffer every time.
bool dvload_read_header(dvload_header* h) {
  const char* v = dbu_load_version();
  if (!v) {
    Msg_Print(MSG_ERROR, "Database dump file is missing the required version field.\n");
    return false;
  }
  h->version = v;
  const char* p = dbu_load_platform();
  h->platform = p ? p : (h->version == "4.3" ? "WINDOWS_NT" : "UNIX");
  const char* s = dbu_load_schemaversion();
  // Without a schema line the release text takes its place. "4.5" does not begin with 0, so its
  // number is -1 and every later test for a minimum schema number takes the older form.
  h->schema = s ? s : h->version;
  dvload_derive(h);
  return true;
}

bool dvload_read_body(const dvload_header& h, dvload_hooks* hooks, long load_time) {
  if (h.number >= 112) {
    char name[DVL_ACCKEY_NAME_LIMIT];
    dbu_load_section_start("DEFAULT ACC_KEYS");
    int r;
    // A result of 0 ends the section, 1 is a name and a negative one means a name too long for the
    // buffer, which is refused rather than stored cut.
    for (int i = 0; (r = dbu_load_section_item(name, sizeof name)) != 0; ++i) {
      if (r < 0) dbu_dump_fail("Illegal data in input stream, aborting\n");
      if (!hooks->default_key(i, name)) return false;
    }
    dbu_load_section_start("CUSTOM ACC_KEYS");
    if (!hooks->custom_keys_begin()) return false;
    while ((r = dbu_load_section_item(name, sizeof name)) != 0) {
      if (r < 0) dbu_dump_fail("Illegal data in input stream, aborting\n");
      if (!hooks->custom_key(name)) return false;
    }
  }
  // The enumeration order is the dump order. The tables passed over here are those a dump of that
  // age does not contain; nothing is read for them, because dbu_load_table would refuse the next
  // table's line.
  for (int t = 0; t < DVL_TABLES; ++t) {
    auto table = static_cast<dvload_table>(t);
    if ((table == DVL_ELEMENT || table == DVL_PRODUCT) && !h.old_tables) continue;
    if (table == DVL_RELEASE && h.number < 102) continue;
    if (table == DVL_ACCKEYS && h.number < 105) continue;
    if (!read_table(table, h, hooks, load_time)) return false;
  }
  return true;
}
