/*
 * Keeps the numbered list of attribute names that have an acceleration key, and fills one key
 * column of compver. The registry half loads its two lists from control rows on first use, and its
 * changes go to both the rows and the lists. The builder half clears the column, walks the
 * distinct strval values of the attribute, finds or inserts acckeys rows and writes their numbers
 * to the component versions that carry the values. A failed step throws step_failed, which
 * dbu_create_acc_key turns into 0 while the builder's destructor cleans up. The builder does not
 * consult the registry: its caller passes both name and index.
 */
#include "dbi/dbu_acckey.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbutil/dbu_util.h"
#include "dvclient/dvclient.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "kiv/dval.h"
#include "platform/message.h"
#include "util/kiv_assert.h"
#include "util/mtx.h"

namespace {

// The position of a name is its key index, so platform is 4; reordering the list would change what
// the indexes mean. The closing null ends the loops over it.
const char* const kBuiltin[] = {"member_status", "created_in",         "local_to",
                                "modifiable_in", "platform",           "completed_in",
                                "crstatus",      "automatic_task_key", "case_preserved_name",
                                nullptr};

// A name's position in its vector is also its offset from the first control row of its kind.
struct registry {
  bool loaded = false;
  std::vector<std::string> defaults;
  std::vector<std::string> extras;
} K;

// Reads control rows first.. until an empty, missing or unreadable row or
// limit names.
void read_rows(int first, int limit, std::vector<std::string>& into) {
  char info[DBU_CONTROL_INFO_MAX + 1];
  for (int i = 0; i < limit; i++) {
    // Stopping at the first gap keeps vector positions equal to row offsets; skipping a gap would
    // shift the names behind it.
    if (!dbu_get_control(first + i, info, sizeof info) || !info[0]) return;
    into.emplace_back(info);
  }
}

bool schema_has_registry() {
  char schema[DBU_CONTROL_INFO_MAX + 1] = "";
  if (!dbu_get_schema_version(schema, sizeof schema)) return false;
  // The version must begin with 0 and reach 112: "0112" passes, while "0111" and "112" do not.
  // These, like an unreadable version, lead to the built-in names.
  return schema[0] == '0' && atoi(schema) >= 112;
}

}  // namespace

int dbu_init_acc_keys() {
  if (K.loaded) return 1;
  K = registry{};
  // Marks the registry as loaded whatever the rows yield, so an empty result is kept too until
  // dbu_reset_acc_keys.
  K.loaded = true;
  if (schema_has_registry()) {
    read_rows(DBU_CTL_ACCKEY_DEFAULT, DBU_MAX_DEFAULT_ACCKEYS, K.defaults);
    read_rows(DBU_CTL_ACCKEY_EXTRA, DBU_MAX_EXTRA_ACCKEYS, K.extras);
  } else {
    for (const char* const* n = kBuiltin; *n; n++) K.defaults.emplace_back(*n);
  }
  return 1;
}

const char* const* dbu_builtin_acc_keys() { return kBuiltin; }

int dbu_set_builtin_acc_keys() {
  // The old defaults go first, so the names are appended from index 0 and no older entry remains
  // behind them.
  if (!dbu_free_acc_keys()) return 0;
  for (int i = 0; kBuiltin[i]; i++)
    if (!dbu_set_default_acc_key(i, kBuiltin[i])) return 0;
  return 1;
}

int dbu_free_acc_keys() {
  dbu_init_acc_keys();
  K.defaults.clear();
  // Deletes all the default rows, not just as many as were loaded, because rows behind a gap never
  // reached the list.
  for (int i = 0; i < DBU_MAX_DEFAULT_ACCKEYS; i++)
    if (!dbu_delete_control(DBU_CTL_ACCKEY_DEFAULT + i)) return 0;
  return 1;
}

int dbu_set_default_acc_key(int index, const char* name) {
  dbu_init_acc_keys();
  if (index < 0 || index >= DBU_MAX_DEFAULT_ACCKEYS) {
    Msg_Print(MSG_ERROR, "Illegal default acc key index value %d.\n", index);
    return 0;
  }
  // Only an existing index or the next free one is accepted, so the rows stay without gaps for
  // read_rows. With three defaults the highest index is 2: 3 appends, 4 is refused.
  if (index > dbu_get_max_default_acckey() + 1) {
    Msg_Print(MSG_ERROR, "Missing default acc keys. Deafult acc keys must be set in order.\n");
    return 0;
  }
  // The control row is written first; if that fails, the list in memory stays as it was.
  if (!name || !dbu_set_control(DBU_CTL_ACCKEY_DEFAULT + index, name)) return 0;
  if (index == static_cast<int>(K.defaults.size()))
    K.defaults.emplace_back(name);
  else
    K.defaults[index] = name;
  return 1;
}

int dbu_add_acc_key(const char* name) {
  dbu_init_acc_keys();
  if (static_cast<int>(K.extras.size()) >= DBU_MAX_EXTRA_ACCKEYS) {
    Msg_Print(MSG_ERROR, "Too many extra acc keys (at most %d).\n", DBU_MAX_EXTRA_ACCKEYS);
    return 0;
  }
  if (!name || !dbu_set_control(DBU_CTL_ACCKEY_EXTRA + static_cast<int>(K.extras.size()), name)) return 0;
  K.extras.emplace_back(name);
  return 1;
}

int dbu_delete_extra_acc_keys() {
  dbu_init_acc_keys();
  // Works from the last row down and shortens the list after each deletion. If one fails, the
  // remaining rows are still contiguous and match the list.
  while (!K.extras.empty()) {
    if (!dbu_delete_control(DBU_CTL_ACCKEY_EXTRA + static_cast<int>(K.extras.size()) - 1)) return 0;
    K.extras.pop_back();
  }
  return 1;
}

// Extras are numbered after the defaults: with nine defaults, the first extra has index 9.
// Defaults are searched first, so a name in both lists gets its default index.
// dbu_get_acc_key_name does the reverse mapping.
int dbu_get_acc_key_index(const char* name) {
  dbu_init_acc_keys();
  if (!name) return -1;
  for (size_t i = 0; i < K.defaults.size(); i++)
    if (K.defaults[i] == name) return static_cast<int>(i);
  for (size_t i = 0; i < K.extras.size(); i++)
    if (K.extras[i] == name) return dbu_get_max_default_acckey() + 1 + static_cast<int>(i);
  return -1;
}

int dbu_get_max_default_acckey() {
  dbu_init_acc_keys();
  return static_cast<int>(K.defaults.size()) - 1;
}

// This is the highest valid index, not a count: nine defaults and two extras give 8 + 2 = 10, and
// an empty registry gives -1.
int dbu_get_max_acckeys() { return dbu_get_max_default_acckey() + static_cast<int>(K.extras.size()); }

const char* dbu_get_acc_key_name(int index) {
  int max_default = dbu_get_max_default_acckey();
  if (index < 0 || index > dbu_get_max_acckeys()) return nullptr;
  return index <= max_default ? K.defaults[index].c_str() : K.extras[index - max_default - 1].c_str();
}

void dbu_reset_acc_keys() { K = registry{}; }

// --- The builder ------------------------------------------------------------------

namespace {

// Carries no data, because the message is printed before the throw.
struct step_failed {};

// Reports a failed step ("%s failed (%d)" and the ISAM code) and gives up.
void fail(const std::string& step) {
  Msg_Print(MSG_ERROR, "%s failed (%d)\n", step.c_str(), dv_sqlca.sqlcode);
  Msg_Print(MSG_ERROR, "ISAM (%d)\n", dv_sqlca.isam);
  throw step_failed{};
}

// For fetches, where DV_NOTFOUND is the normal end of the rows. The code stays in dv_sqlca for the
// caller to test.
void check(const std::string& step) {
  if (dv_sqlca.sqlcode != 0 && dv_sqlca.sqlcode != DV_NOTFOUND) fail(step);
}

// The builder's statements and cursors.
struct statement {
  const char* name;
  const char* cursor;  // null: run by name
  std::string text;
};

// One build of one key. The open transaction and the memory pool are held as members so that the
// destructor can release them when a step throws.
class builder {
 public:
  builder(const char* attribute, int index) : attr_(attribute), index_(index) {}
  ~builder() {
    if (level_) dbu_cancel(level_);
    if (pool_ != MTXID_BAD) mtx_close(pool_);
  }
  void run();

 private:
  void prepare_all();
  void start();
  void commit();
  // Looks a key up with cursor (A and, unless null, value); 0 when none.
  int lookup(const char* cursor, const char* value);
  int insert_key(const char* value, int ind, const char* shown);
  void full_values(const char* strval);
  void short_value(const char* strval, bool null_value);
  bool fetch_id(const char* cursor, int* id);
  void update(int key, int cv);
  // Counts a visited component version; every 100 commits and starts again.
  void visited();

  const char* attr_;
  int index_;
  // Nonzero while this builder has a transaction open.
  int level_ = 0;
  mtxid pool_ = MTXID_BAD;
  int visited_ = 0;
};

// A column name cannot be a statement parameter, so the index becomes part of the text.
// dbu_create_acc_key has already limited it to 0 to 9.
void builder::prepare_all() {
  std::string n = std::to_string(index_);
  const statement all[] = {
      {"unique_vals", "unique_vals_c", "select unique(strval) from attrib where name = ? for read only"},
      {"text_vals", "text_vals_c", "select textval from attrib where name = ? and strval = ? for read only"},
      {"get_cvs_w_attr", "get_cvs_w_attr_c", "select is_attr_of from attrib where name = ? and strval = ? for read only"},
      {"get_textval_w_attr", "get_textval_w_attr_c",
       "select textval from attrib where name = ? and strval = ?  and is_attr_of = ? for read only"},
      {"get_cvs_n_attr", "get_cvs_n_attr_c",
       "select is_attr_of from attrib where name = ? and (strval = '' or strval is null) for read only"},
      {"query_acckey", "get_acc_key_c", "select acc_key from acckeys where attr_name = ? and attr_value = ?"},
      {"get_n_acc_key", "get_n_acc_key_c", "select acc_key from acckeys where attr_name = ? and attr_value is null"},
      {"clear_acc_key", nullptr, "update compver set acc_key_" + n + " = ? where acc_key_" + n + " is not null"},
      {"update_acc_key", nullptr, "update compver set acc_key_" + n + " = ? where id = ?"},
  };
  for (const statement& s : all) {
    dv_free(s.name);  // a statement from an earlier build may hold another index
    dv_prepare(s.name, s.text.c_str());
    if (dv_sqlca.sqlcode) fail(std::string("prepare ") + s.name);
    if (!s.cursor) continue;
    dv_declare(s.cursor, s.name);
    if (dv_sqlca.sqlcode) fail(std::string("declare ") + s.cursor);
  }
}

void builder::start() {
  level_ = dbu_start();
  if (!level_) fail("dbu_start");
  // The builder commits and starts again part way through, so it must hold the outermost level.
  if (level_ != 1) kiv_assert_fail("tx_level == 1", __FILE__, __LINE__);
}

void builder::commit() {
  int level = level_;
  // Cleared before the commit, so that the destructor does not also cancel this level when the
  // commit fails.
  level_ = 0;
  if (!dbu_commit(level)) fail("dbu_commit");
}

// The number of bound values must match the cursor: get_n_acc_key_c has one parameter,
// get_acc_key_c two. The cursor is left open for the caller to close. A result of 0 makes the
// callers insert a new key.
int builder::lookup(const char* cursor, const char* value) {
  dv_var in[] = {dv_text(attr_), dv_text(value)};
  dv_open_cursor(cursor, in, value ? 2 : 1);
  if (dv_sqlca.sqlcode) fail(std::string("open ") + cursor);
  int key = 0, ind = 0;
  dv_var out[] = {dv_int(&key, &ind)};
  dv_fetch(cursor, out, 1);
  check(std::string("fetch ") + cursor);
  return dv_sqlca.sqlcode == DV_NOTFOUND || ind < 0 ? 0 : key;
}

// An empty value is stored as NULL, the form the look-ups search for.
int builder::insert_key(const char* value, int ind, const char* shown) {
  Msg_Print(MSG_DEBUG, "Creating a new acceleration key for '%s' (ind = %d) ...\n", shown, ind);
  bool null_value = !value || !*value;
  dv_var in[] = {dv_text(attr_), dv_text(null_value ? nullptr : value)};
  dv_exec("insert into acckeys ( attr_name , attr_value ) values ( ? , ? )", in, 2);
  if (dv_sqlca.sqlcode) fail("insert acceleration key");
  // The callers use this field as the new row's acc_key, so no other database call may come
  // between the insert and this read.
  return dv_sqlca.isam;
}

bool builder::fetch_id(const char* cursor, int* id) {
  int ind = 0;
  dv_var out[] = {dv_int(id, &ind)};
  dv_fetch(cursor, out, 1);
  check(std::string("fetch ") + cursor);
  // A null id ends the caller's loop just as the end of the rows does.
  return dv_sqlca.sqlcode == 0 && ind >= 0;
}

void builder::update(int key, int cv) {
  Msg_Print(MSG_DEBUG, "\nupdate compver with cvid %d to have acc_key %d\n", cv, key);
  dv_var in[] = {dv_int(&key), dv_int(&cv)};
  dv_execute("update_acc_key", in, 2, nullptr, 0);
  if (dv_sqlca.sqlcode) fail("update get_cvs_w_attr_c");
}

// The count runs on across values and includes versions that were compared but not updated.
// Callers keep their cursors open over the commit and go on fetching from them.
void builder::visited() {
  if (++visited_ % DBU_ACCKEY_COMMIT_EVERY) return;
  commit();
  start();
  Msg_Print(MSG_OUT, ".");
}

// Several long texts can share one 64-character strval, so each stored text is read and parsed to
// get its real value. The versions with that strval are then walked, and those whose own text is
// identical get the key. A text found on several rows comes up again and finds the key made the
// first time.
void builder::full_values(const char* strval) {
  Msg_Print(MSG_OUT, "\nRetrieving blob since strval of attribute %s has length %d\n", attr_,
            static_cast<int>(strlen(strval)));
  Msg_Print(MSG_OUT, "(%s)\n", strval);
  dv_var in2[] = {dv_text(attr_), dv_text(strval)};
  dv_open_cursor("text_vals_c", in2, 2);
  if (dv_sqlca.sqlcode) fail("open text_vals_c");
  pool_ = mtx_open("dbu_util");
  if (pool_ == MTXID_BAD) kiv_assert_fail("(mtxid = mtx_open(\"dbu_util\")) != MTXID_BAD", __FILE__, __LINE__);
  for (;;) {
    // Each pass parses into an emptied pool, so memory does not grow with the number of texts.
    mtx_clear(pool_);
    dv_blob text{};
    dv_var out[] = {dv_blobvar(&text)};
    dv_fetch("text_vals_c", out, 1);
    check("fetch text_vals_c");
    if (dv_sqlca.sqlcode == DV_NOTFOUND) break;
    if (text.ind < 0 || !text.data) {
      Msg_Print(MSG_ERROR, "fail to retrive textval\n");
      continue;
    }
    std::string full(text.data, strnlen(text.data, text.size));
    dv_blob_free(&text);
    Msg_Print(MSG_DEBUG, "length of text_blob=%d text_blob=(%s)\n", static_cast<int>(full.size()), full.c_str());
    dval v;
    memset(static_cast<void*>(&v), 0, sizeof v);
    v.uval = MTXID_BAD;
    if (!dutl_asc2dval(pool_, full.c_str(), &v)) {
      Msg_Print(MSG_ERROR, "dutl_asc2dval failed\n");
      throw step_failed{};
    }
    // Texts that parse to another base type get no key.
    if (dval_get_basetype(&v) != BT_STRING) continue;
    const char* s = dstr_getstr(&v);
    if (!s) {
      Msg_Print(MSG_ERROR, "dstr_getstr failed\n");
      throw step_failed{};
    }
    Msg_Print(MSG_OUT, "(%s)\n", s);
    std::string value = s;
    if (value.size() > DBU_ACCKEY_VALUE_MAX) {
      Msg_Print(MSG_WARNING, "blob data is longer than %d\n", DBU_ACCKEY_VALUE_MAX);
      // Cut before the look-up, so that the searched and the stored value agree. Texts whose
      // values share their first 255 characters therefore share one key.
      value.resize(DBU_ACCKEY_VALUE_MAX);
    }
    int key = lookup("get_acc_key_c", value.c_str());
    dv_open_cursor("get_cvs_w_attr_c", in2, 2);
    if (dv_sqlca.sqlcode) fail("open get_cvs_w_attr_c");
    dv_close_cursor("get_acc_key_c");
    if (dv_sqlca.sqlcode) fail("close get_acc_key_c");
    start();
    if (!key) key = insert_key(value.c_str(), 0, strval);
    int cv = 0;
    while (fetch_id("get_cvs_w_attr_c", &cv)) {
      int c = cv;
      dv_var in3[] = {dv_text(attr_), dv_text(strval), dv_int(&c)};
      dv_open_cursor("get_textval_w_attr_c", in3, 3);
      if (dv_sqlca.sqlcode) fail("open get_textval_w_attr_c");
      dv_blob own{};
      dv_var out3[] = {dv_blobvar(&own)};
      dv_fetch("get_textval_w_attr_c", out3, 1);
      check("fetch get_textval_w_attr_c");
      bool found = dv_sqlca.sqlcode == 0;
      std::string t1 = own.ind >= 0 && own.data ? std::string(own.data, strnlen(own.data, own.size)) : "";
      if (found && (own.ind < 0 || !own.data)) Msg_Print(MSG_ERROR, "fail to retrive textval1\n");
      dv_blob_free(&own);
      dv_close_cursor("get_textval_w_attr_c");
      if (dv_sqlca.sqlcode) fail("close get_textval_w_attr_c");
      if (!found) break;
      Msg_Print(MSG_DEBUG, "strlen of text_blob1=%d text_blob1 = (%s)\n", static_cast<int>(t1.size()), t1.c_str());
      // Compares the whole stored text, not the shortened value, because the cursor matched on
      // strval alone.
      if (t1 == full) {
        Msg_Print(MSG_DEBUG, "text_blob = (%s)\n", full.c_str());
        update(key, cv);
      }
      visited();
    }
    commit();
    Msg_Print(MSG_OUT, ".");
    dv_close_cursor("get_cvs_w_attr_c");
    if (dv_sqlca.sqlcode) fail("close get_cvs_w_attr_c");
  }
  dv_close_cursor("text_vals_c");
  if (dv_sqlca.sqlcode) fail("close text_vals_c");
  mtx_close(pool_);
  pool_ = MTXID_BAD;
}

// Handles values that strval holds completely, so matching on strval is enough. Null and empty
// share one key, stored with a null attr_value; if both occur, the second call finds the key of
// the first and writes the same rows again.
void builder::short_value(const char* strval, bool null_value) {
  const char* cursor = null_value ? "get_cvs_n_attr_c" : "get_cvs_w_attr_c";
  const char* key_cursor = null_value ? "get_n_acc_key_c" : "get_acc_key_c";
  int key = lookup(key_cursor, null_value ? nullptr : strval);
  dv_var in[] = {dv_text(attr_), dv_text(strval)};
  // The cursor for null values has just the name as parameter, so the second entry of in is left
  // unbound.
  dv_open_cursor(cursor, in, null_value ? 1 : 2);
  if (dv_sqlca.sqlcode) fail(std::string("open ") + cursor);
  dv_close_cursor(key_cursor);
  if (dv_sqlca.sqlcode) fail(std::string("close ") + key_cursor);
  start();
  if (!key) key = insert_key(null_value ? nullptr : strval, null_value ? -1 : 0, strval);
  int cv = 0;
  int ind = 0;
  for (;;) {
    dv_var out[] = {dv_int(&cv, &ind)};
    dv_fetch(cursor, out, 1);
    check("fetch get_cvs_w_attr_c");
    if (dv_sqlca.sqlcode == DV_NOTFOUND || ind < 0) break;
    update(key, cv);
    visited();
  }
  commit();
  Msg_Print(MSG_OUT, ".");
  dv_close_cursor(cursor);
  if (dv_sqlca.sqlcode) fail(std::string("close ") + cursor);
}

void builder::run() {
  prepare_all();
  Msg_Print(MSG_OUT, "Creating acceleration keys for attribute %s ", attr_);
  start();
  int null_key = DV_NULL_INT;
  dv_var clear[] = {dv_int(&null_key)};
  // Emptying the column first keeps versions whose value has changed or gone from holding an old
  // key. DV_NOTFOUND is accepted because a first build has nothing to clear.
  dv_execute("clear_acc_key", clear, 1, nullptr, 0);
  if (dv_sqlca.sqlcode && dv_sqlca.sqlcode != DV_NOTFOUND) fail("clear acc_key");
  commit();
  dv_var in[] = {dv_text(attr_)};
  dv_open_cursor("unique_vals_c", in, 1);
  if (dv_sqlca.sqlcode) fail("open unique_vals_c");
  for (;;) {
    // Room for 64 characters and the terminator. A length of exactly 64 may mean a cut value and
    // goes to full_values; 63 goes to short_value.
    char strval[DBU_ACCKEY_STRVAL_LEN + 1];
    int ind = 0;
    dv_var out[] = {dv_char(strval, sizeof strval, &ind)};
    dv_fetch("unique_vals_c", out, 1);
    check("fetch unique_vals_c");
    if (dv_sqlca.sqlcode == DV_NOTFOUND) break;
    Msg_Print(MSG_DEBUG, "\n(%s)", ind < 0 ? "" : strval);
    if (ind < 0 || !strval[0])
      short_value(ind < 0 ? "" : strval, true);
    else if (strlen(strval) == DBU_ACCKEY_STRVAL_LEN)
      full_values(strval);
    else
      short_value(strval, false);
  }
  dv_close_cursor("unique_vals_c");
  if (dv_sqlca.sqlcode) fail("close unique_vals_c");
  Msg_Print(MSG_OUT, " Done\n");
}

}  // namespace

// On failure the batches already committed stay in compver; the next build of the same index
// clears them before it starts.
int dbu_create_acc_key(const char* attribute, int index) {
  if (!attribute || !dbu_acc_key_has_column(index)) {
    Msg_Print(MSG_ERROR, "Illegal acc key index value %d.\n", index);
    return 0;
  }
  builder b(attribute, index);
  try {
    b.run();
  } catch (const step_failed&) {
    return 0;
  }
  return 1;
}
