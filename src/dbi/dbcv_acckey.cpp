/*
 * Keeps one acckeys row per attribute and value pair and copies its key into a numbered column of
 * compver. An update asks for the column, looks the pair up, inserts it when absent and then
 * writes the key, so a column is set only to a key the database has returned. Look-ups go through
 * two cursors that stay declared between calls, while column statements are built and freed each
 * time. The two keys of the local database id sit in file-level variables, 0 until they are looked
 * up.
 */
#include "dbi/dbcv_acckey.h"

#include <string>

#include "dbi/dbad_util.h"
#include "dbi/dbt_transact.h"
#include "dbi/dbu_acckey.h"
#include "dvclient/dvclient.h"
#include "emi/emi.h"

namespace {

int g_created_in_key = 0;
int g_modifiable_in_key = 0;

// Prepares and declares one look-up on first use; reports under the step.
bool ready(const char* stmt, const char* cursor, const char* text) {
  // A declared cursor means both steps succeeded in an earlier call.
  if (dv_find(cursor)) return true;
  dv_prepare(stmt, text);
  if (dv_sqlca.sqlcode) {
    dbad_sqlerr((std::string("prepare ") + stmt).c_str());
    return false;
  }
  dv_declare(cursor, stmt);
  if (dv_sqlca.sqlcode) {
    dbad_sqlerr((std::string("declare ") + cursor).c_str());
    dv_free(stmt);
    return false;
  }
  return true;
}

// Runs a column statement built for this call: prepared, executed, freed.
int run_column_statement(const std::string& text, const char* stmt, const char* prepare_label, const dv_var* in,
                         int nin) {
  // The column is part of the text, so one statement name stands for different texts from call to
  // call; freeing it after use lets the next call prepare it again.
  dbad_trace("dbcv_update_acc_keys", "%s", text.c_str());
  dv_prepare(stmt, text.c_str());
  if (dv_sqlca.sqlcode) {
    dbad_sqlerr(prepare_label);
    return 0;
  }
  dv_execute(stmt, in, nin, nullptr, 0);
  if (dv_sqlca.sqlcode) {
    dbad_sqlerr("dbcv_update_acc_keys");
    dv_free(stmt);
    return 0;
  }
  dv_free(stmt);
  if (dv_sqlca.sqlcode) {
    dbad_sqlerr("dbcv_update_acc_keys");
    return 0;
  }
  return 1;
}

}  // namespace

int dbcv_get_acc_key(const char* attribute, const char* value) {
  static const char kValue[] = "select acc_key from acckeys where attr_name = ? and attr_value = ?";
  static const char kNull[] = "select acc_key from acckeys where attr_name = ? and attr_value is null";
  if (!ready("acc_nekey_qid", "acc_nekey_qid_c", kValue) || !ready("acc_ekey_qid", "acc_ekey_qid_c", kNull))
    return -1;
  // Null and "" take the "is null" cursor, which has one placeholder, so just the attribute is
  // bound.
  bool has_value = value && *value;
  const char* cursor = has_value ? "acc_nekey_qid_c" : "acc_ekey_qid_c";
  dbad_trace("dbcv_get_acc_key", "%s", has_value ? kValue : kNull);
  dv_var in[] = {dv_text(attribute), dv_text(value)};
  dv_open_cursor(cursor, in, has_value ? 2 : 1);
  if (dv_sqlca.sqlcode) {
    dbad_sqlerr((std::string("open ") + cursor).c_str());
    return -1;
  }
  int key = 0, ind = 0;
  dv_var out[] = {dv_int(&key, &ind)};
  dv_fetch(cursor, out, 1);
  // Taken before the close, which sets dv_sqlca anew.
  bool found = dv_sqlca.sqlcode == 0 && ind >= 0;
  if (dbad_failed()) {
    dbad_sqlerr((std::string("fetch ") + cursor).c_str());
    dv_close_cursor(cursor);
    return -1;
  }
  dv_close_cursor(cursor);
  if (dv_sqlca.sqlcode) {
    dbad_sqlerr((std::string("close ") + cursor).c_str());
    return -1;
  }
  return found ? key : 0;
}

int dbcv_update_acc_keys(int32_t cv, const char* attribute, const char* value) {
  DBT_ASSERT_INTRANSAC();
  int index = dbu_get_acc_key_index(attribute);
  // An attribute without a column counts as done, and acckeys is left untouched.
  if (!dbu_acc_key_has_column(index)) return 1;
  int id = cv;
  // A column name cannot be a bound value, so it goes into the text: index 3 gives acc_key_3.
  std::string column = "acc_key_" + std::to_string(index);
  // An empty value is the null value, as in the look-up.
  if (!value || !*value) {
    dv_var in[] = {dv_int(&id)};
    return run_column_statement("update compver set " + column + " = NULL where id = ?", "remove_acc_key",
                                "prepare remove_acc_key_template", in, 1);
  }
  int key = 0;
  // A duplicate-key error means the pair was entered after the look-up missed it, so the next
  // round looks again. Other insert errors end the call.
  for (int round = 0; round < DBCV_ACCKEY_ROUNDS && key <= 0; round++) {
    key = dbcv_get_acc_key(attribute, value);
    if (key < 0) return 0;
    if (key > 0) break;
    dbad_trace("dbcv_update_acc_keys", "%s",
               "insert into acckeys (attr_name, attr_value) values (:atname, :atval)");
    dv_var in[] = {dv_text(attribute), dv_text(value)};
    dv_exec("insert into acckeys ( attr_name , attr_value ) values ( ? , ? )", in, 2);
    if (dv_sqlca.sqlcode == 0) {
      // After an insert, isam carries the key given to the new row.
      key = dv_sqlca.isam;
    } else if (!dbad_dup_key_error()) {
      dbad_sqlerr("dbcv_update_acc_keys");
      return 0;
    }
  }
  if (key <= 0) {
    // Every round met another session's insert yet found no key.
    EMI_PUSH(2, 4301, "No acceleration key could be found or created for attribute " + std::string(attribute));
    return 0;
  }
  dv_var in[] = {dv_int(&key), dv_int(&id)};
  return run_column_statement("update compver set " + column + " = ? where id = ?", "update_acc_key",
                              "prepare update_acc_key", in, 2);
}

int dbcv_set_local_dbid(const char* dbid) {
  // Results are stored as returned, so the getters can give 0 for a pair not entered or -1 for a
  // failed look-up.
  g_created_in_key = dbcv_get_acc_key("created_in", dbid);
  g_modifiable_in_key = dbcv_get_acc_key("modifiable_in", dbid);
  return g_modifiable_in_key;
}

int dbcv_local_created_in_key() { return g_created_in_key; }
int dbcv_local_modifiable_in_key() { return g_modifiable_in_key; }
