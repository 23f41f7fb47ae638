// The method table: its rows in order, their shape, the codes the operators
// select by, and the lookup the traces use.
#include "kiv/tinst_meths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "emi/emi.h"
#include "kiv.obj/inst.h"
#include "kiv/dval.h"
#include "kiv/op_cvbs.h"
#include "kiv/op_typed.h"
#include "kiv/trace.h"

namespace {

// The rows in table order: runs of one receiver type, names separated by
// blanks.
struct run {
  // Receiver type shared by all the names of the run. A type may head several runs, because the
  // list follows the order of the table's rows and does not group them by type.
  int bt;
  // Adjacent literals join with nothing between them, so a piece that goes on in the next literal
  // must end in a blank. Without it "extract " and "split init" would read as one name,
  // "extractsplit".
  const char* names;
};

// Positions count on from run to run: the first run's 13 names are rows 0 to 12, base_type is row
// 13, and to_ascii and to_kivran are rows 14 and 15. A row added to the table needs its name at
// the same place here, and the two totals of 271 in the test below have to follow.
const run order[] = {
    {BT_STRING,
     "length substr parse rest chop replace index rindex regindex rregindex extract "
     "split init"},
    {BT_GENERIC, "base_type"},
    {BT_STRING, "to_ascii to_kivran"},
    {BT_ARRAY,
     "join push pop size min max insert delete shift unshift clear sort init to_ascii "
     "concatenate"},
    {BT_TABLE, "index delete exists clear set_default set_size keys values size init to_ascii"},
    {BT_ENUM, "first last init to_ascii"},
    {BT_INTEGER, "init to_ascii"},
    {BT_FLOAT, "init to_ascii"},
    {BT_BOOLEAN, "init to_ascii"},
    {BT_TIME, "init to_ascii"},
    {BT_GENERIC, "init to_ascii"},
    {BT_BSITE, "init to_ascii"},
    {BT_COLLECTOR, "init to_ascii"},
    {BT_CONNECTOR, "init to_ascii"},
    {BT_CV, "init to_ascii"},
    {BT_PROCESSOR, "init to_ascii"},
    {BT_PRODUCT, "init to_ascii"},
    {BT_COMP, "to_ascii"},
    {BT_BINARY, "init to_ascii"},
    {BT_PRODUCT,
     "identify create build_status build_time access_time constituents delete "
     "dflt_delete delete_ref dflt_delete_ref get_ref dflt_get_ref hash_value type_cv "
     "is_valid dflt_is_valid set_build_status set_build_time set_access_time update "
     "dflt_update update_context dflt_update_context traverse next"},
    // The component-version and bind-site methods the operators run, in code
    // order, then those without an operation.
    {BT_CV,
     "attr_exists identify attr_value asm_root type_cv children parents asm_parents "
     "binding_sites attr_set_value create delete attributes model_types attr_type_cv "
     "attr_edit next model derive add_predecessor delete_predecessor predecessors "
     "successors attr_create attr_delete attr_edit_type ui_info set_ui_info attr_eval "
     "ordered_bsites attr_mod_time dflt_attr_value dflt_attr_set_value "
     "dflt_attr_create dflt_attr_delete dflt_attr_edit dflt_attr_mod_time dflt_create "
     "dflt_delete dflt_derive dflt_set_status asm_members attr_file dflt_attr_file "
     "attr_delete_file dflt_attr_delete_file attr_is_dependency attr_is_protected "
     "attr_compile attr_owner traverse attr_set_name attr_copy attr_string "
     "dflt_attr_string legal_states type_by_name fullname asm_children tagged_bsites "
     "copy_parts dflt_attr_set_name attr_set_mod_time dflt_attr_set_mod_time "
     "super_type attribute_values exists objectname dflt_objectname identify_fullname "
     "displayname dflt_displayname sourcename attr_file_name dflt_attr_file_name "
     "attr_create_setval dflt_attr_create_setval bound_bsites all_predecessors "
     "all_successors is_predecessor_of dflt_attr_change_status processors collectors "
     "bgraph_cv bg_elements"},
    {BT_BSITE,
     "create last type_cv tag descriptor is_bound binding delete set_tag "
     "set_descriptor bind set_next next candidates labels ui_info set_ui_info "
     "dflt_candidates dflt_bind owner previous rebind dflt_rebind get_bind_time "
     "set_bind_time get_sync_time set_sync_time dflt_labels dflt_set_descriptor"},
    {BT_FLOAT, "acos asin atan sin cos tan abs log exp sqrt"},
    {BT_COLLECTOR, "create delete tag set_tag type_cv flavor connectors ui_info set_ui_info owner"},
    {BT_CONNECTOR, "create delete conn_type owner connectee ui_info set_ui_info tag set_tag"},
    {BT_PROCESSOR, "create delete ui_info set_ui_info method set_method connectors owner"},
    {BT_BINARY, "length bin2hex concatenate slice"},
    {BT_STRING, "hex2bin"},
    {BT_CV, "relate unrelate related_cvs relationships"},
    {BT_BSITE, "get_wa_time set_wa_time"},
    {BT_CV,
     "set_wa_times set_sync_times dflt_relate dflt_unrelate relate_nomodtime "
     "unrelate_nomodtime relation_create_time set_relation_create_time"},
    {BT_STRING, "getCharCount lengthInACP substr_in_chars"},
    {BT_BSITE, "rebind_async"},
};

// Flattens the runs into one sequence and walks the table beside it, so a moved row shows up as a
// name or type mismatch at its index.
TEST(TinstMeths, HoldsEveryRowInOrder) {
  // Runs on across all runs and is never reset, since it is the row index in the table.
  size_t i = 0;
  for (const run& r : order) {
    std::istringstream names(r.names);
    std::string name;
    while (names >> name) {
      // Must be fatal: with more names listed than rows present, the next lines would read past
      // the end of the table.
      ASSERT_LT(i, size_t(TINST_NMETHS)) << name;
      EXPECT_EQ(tinst_meths[i].name, name) << "row " << i;
      EXPECT_EQ(tinst_meths[i].bt, r.bt) << "row " << i << " " << name;
      ++i;
    }
  }
  // Catches names missing from the list, which the loop alone would let pass because it stops at
  // the last listed name.
  EXPECT_EQ(i, 271u);
  // Takes the size from the array itself, so rows beyond the listed ones fail even though the loop
  // never looks at them.
  EXPECT_EQ(sizeof tinst_meths / sizeof tinst_meths[0], 271u);
}

// The opcode a row must name: by method for the generic operators, else by
// receiver type.
int expected_opcode(const tinst_meth& m) {
  // These names decide the opcode whatever the receiver: to_ascii on a string gives OP_2ASC, not
  // OP_STRING. They are therefore looked up before the type.
  static const std::map<std::string, int> by_name = {
      {"init", OP_INIT}, {"to_ascii", OP_2ASC}, {"base_type", OP_GENERIC},
      {"first", OP_PUSH}, {"last", OP_PUSH}};
  static const std::map<int, int> by_type = {
      {BT_STRING, OP_STRING}, {BT_ARRAY, OP_ARRAY},   {BT_TABLE, OP_TABLE},
      {BT_BINARY, OP_BINARY}, {BT_FLOAT, OP_FLOAT},   {BT_CV, OP_CV},
      {BT_BSITE, OP_BSITE},   {BT_PRODUCT, OP_PROD},  {BT_COLLECTOR, OP_COLL},
      {BT_CONNECTOR, OP_CONN}, {BT_PROCESSOR, OP_PROC}};
  auto n = by_name.find(m.name);
  // "last" exists for enums and for bind sites. The enum row goes by name to OP_PUSH, while the
  // bind-site row falls through to its type and gives OP_BSITE.
  if (n != by_name.end() && !(m.bt == BT_BSITE && n->first == "last")) return n->second;
  auto t = by_type.find(m.bt);
  // A type without an operator of its own, such as BT_INTEGER, is covered only through the names
  // above; any other method on it gives -1 and so fails the opcode check.
  return t == by_type.end() ? -1 : t->second;
}

TEST(TinstMeths, RowsAreWellFormed) {
  // Codes need to be unique only within one receiver type, hence the pair as key: 43 is to_ascii
  // for many types at once.
  std::set<std::pair<int, int>> seen;
  for (const tinst_meth& m : tinst_meths) {
    SCOPED_TRACE(m.name);
    // insert reports false in second when the pair is already there, which means that a lookup by
    // type and code would have two candidate rows.
    EXPECT_TRUE(seen.insert({m.bt, m.code}).second) << "duplicate code " << m.code;
    EXPECT_GE(m.code, 0);
    EXPECT_LE(m.code, 255);  // fits the argument byte
    EXPECT_EQ(m.opcode, expected_opcode(m));
    EXPECT_TRUE(m.modifies == 0 || m.modifies == 1);
    EXPECT_GE(m.rtmod, TM_BASE);
    EXPECT_LE(m.rtmod, TM_VALUES);
    int n = tinst_nparams(&m);
    // Goes over all slots and not just the used ones, so that leftovers behind the last parameter
    // are found too.
    for (int k = 0; k < TINST_MAX_PARAMS; ++k) {
      const tinst_param& p = m.params[k];
      if (k < n) {
        // Parameters are named by position: slot 0 is "a", slot 1 is "b", slot 2 is "c".
        EXPECT_EQ(std::string(p.name), std::string(1, char('a' + k)));
        EXPECT_GE(p.tmod, TM_BASE);
        EXPECT_LE(p.tmod, TM_VALUES);
        EXPECT_GE(p.bt, BT_BAD);
        EXPECT_LE(p.bt, BT_LAST);
      } else {
        // Unused slots have to be entirely zero, the state that aggregate initialization gives to
        // omitted members.
        EXPECT_TRUE(p.name == nullptr && p.tmod == 0 && p.bt == 0) << "parameter " << k;
      }
    }
    if (m.opcode == OP_INIT) {
      EXPECT_EQ(m.rbt, BT_BOOLEAN);
    }
    if (m.opcode == OP_2ASC || m.opcode == OP_GENERIC) {
      EXPECT_EQ(m.rbt, BT_STRING);
    }
  }
}

// A method no operator selects has one code per name, and takes the code of
// the component-version or bind-site method of that name.
TEST(TinstMeths, MethodsWithoutOperatorShareCodesByName) {
  // emplace keeps the first code it sees for a name. "delete" belongs to both component versions
  // and bind sites; the component-version rows come first in the table, so theirs is the code
  // kept.
  std::map<std::string, int> object_codes;
  for (const tinst_meth& m : tinst_meths)
    if (m.opcode == OP_CV || m.opcode == OP_BSITE) object_codes.emplace(m.name, m.code);
  std::map<std::string, int> codes;
  for (const tinst_meth& m : tinst_meths) {
    // Lets through only the rows whose opcode is in this list; string, array, table, float,
    // binary, component-version and bind-site operator rows are skipped, as their codes may differ
    // for the same name.
    if (m.opcode != OP_INIT && m.opcode != OP_2ASC && m.opcode != OP_GENERIC &&
        m.opcode != OP_PUSH && m.opcode != OP_PROD && m.opcode != OP_COLL &&
        m.opcode != OP_CONN && m.opcode != OP_PROC)
      continue;
    SCOPED_TRACE(m.name);
    // Either enters the name with this row's code or returns the entry made by an earlier row. The
    // comparison below thus holds trivially the first time and ties every later row of that name
    // to the first.
    auto [it, fresh] = codes.emplace(m.name, m.code);
    EXPECT_EQ(it->second, m.code);
    auto obj = object_codes.find(m.name);
    // One comparison per name is enough, since later rows are already held to the first row's
    // code.
    if (fresh && obj != object_codes.end()) {
      EXPECT_EQ(m.code, obj->second);
    }
  }
  // operator[] would enter a missing name with code 0, so these three lines also fail if the name
  // never got into the map.
  EXPECT_EQ(codes["init"], 31);
  EXPECT_EQ(codes["to_ascii"], 43);
  EXPECT_EQ(codes["last"], 32);
}

// The typed operators' methods: code, name and argument count as the
// operators take them.
TEST(TinstMeths, TypedCodesMatchOperators) {
  using namespace op_meth;
  // One expected row: the receiver type and code form the lookup key, the name and argument count
  // are what must be found under it.
  struct method {
    int bt;
    int code;
    const char* name;
    int nparams;
  };
  // Some constants serve two types, for instance LENGTH for strings and binaries or INDEX for
  // strings and tables, so the code alone does not identify a method. The init and to_ascii rows
  // of these types are left out because their opcodes are not typed ones.
  const method methods[] = {
      {BT_STRING, LENGTH, "length", 0}, {BT_STRING, SUBSTR, "substr", 2},
      {BT_STRING, PARSE, "parse", 2}, {BT_STRING, REST, "rest", 1}, {BT_STRING, CHOP, "chop", 1},
      {BT_STRING, REPLACE, "replace", 3}, {BT_STRING, INDEX, "index", 1},
      {BT_STRING, RINDEX, "rindex", 1}, {BT_STRING, REGINDEX, "regindex", 1},
      {BT_STRING, RREGINDEX, "rregindex", 1}, {BT_STRING, EXTRACT, "extract", 2},
      {BT_STRING, SPLIT, "split", 1}, {BT_STRING, TO_KIVRAN, "to_kivran", 0},
      {BT_STRING, HEX2BIN, "hex2bin", 0}, {BT_STRING, GET_CHAR_COUNT, "getCharCount", 0},
      {BT_STRING, LENGTH_IN_ACP, "lengthInACP", 0},
      {BT_STRING, SUBSTR_IN_CHARS, "substr_in_chars", 2},
      {BT_ARRAY, JOIN, "join", 1}, {BT_ARRAY, PUSH, "push", 1}, {BT_ARRAY, POP, "pop", 0},
      {BT_ARRAY, ASIZE, "size", 0}, {BT_ARRAY, MIN, "min", 0}, {BT_ARRAY, MAX, "max", 0},
      {BT_ARRAY, INSERT, "insert", 2}, {BT_ARRAY, ADELETE, "delete", 1},
      {BT_ARRAY, SHIFT, "shift", 0}, {BT_ARRAY, UNSHIFT, "unshift", 1},
      {BT_ARRAY, ACLEAR, "clear", 0}, {BT_ARRAY, SORT, "sort", 0},
      {BT_ARRAY, CONCATENATE, "concatenate", 1},
      {BT_TABLE, INDEX, "index", 1}, {BT_TABLE, TDELETE, "delete", 1},
      {BT_TABLE, EXISTS, "exists", 1}, {BT_TABLE, TCLEAR, "clear", 0},
      {BT_TABLE, SET_DEFAULT, "set_default", 1}, {BT_TABLE, SET_SIZE, "set_size", 1},
      {BT_TABLE, KEYS, "keys", 0}, {BT_TABLE, VALUES, "values", 0}, {BT_TABLE, TSIZE, "size", 0},
      {BT_FLOAT, SIN, "sin", 0}, {BT_FLOAT, COS, "cos", 0}, {BT_FLOAT, TAN, "tan", 0},
      {BT_FLOAT, ASIN, "asin", 0}, {BT_FLOAT, ACOS, "acos", 0}, {BT_FLOAT, ATAN, "atan", 0},
      {BT_FLOAT, LOG, "log", 0}, {BT_FLOAT, EXP, "exp", 0}, {BT_FLOAT, SQRT, "sqrt", 0},
      {BT_FLOAT, ABS, "abs", 0},
      {BT_BINARY, LENGTH, "length", 0}, {BT_BINARY, BIN2HEX, "bin2hex", 0},
      {BT_BINARY, CONCATENATE, "concatenate", 1}, {BT_BINARY, SLICE, "slice", 2},
  };
  for (const method& e : methods) {
    SCOPED_TRACE(e.name);
    const tinst_meth* m = tinst_find(e.bt, e.code);
    // Fatal because the pointer is dereferenced next; it ends the whole test, not just this entry.
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->name, e.name);
    EXPECT_EQ(tinst_nparams(m), e.nparams);
  }
  // Float functions run from 96 sin to 105 abs.
  const char* floats[] = {"sin", "cos", "tan", "asin", "acos", "atan", "log", "exp", "sqrt", "abs"};
  for (int k = 0; k < 10; ++k) {
    // Uses literal numbers instead of the op_meth constants, so renumbering the constants and the
    // table together is still noticed: 96 + 3 must be asin and 96 + 9 abs.
    const tinst_meth* m = tinst_find(BT_FLOAT, 96 + k);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->name, floats[k]);
  }
  // No other row claims these operators.
  size_t typed = 0;
  // Each row adds 0 or 1, the value of the whole condition.
  for (const tinst_meth& m : tinst_meths)
    typed += m.opcode == OP_STRING || m.opcode == OP_ARRAY || m.opcode == OP_TABLE ||
             m.opcode == OP_FLOAT || m.opcode == OP_BINARY;
  // The loop above found a row for each of the 53 listed methods; an equal count shows that the
  // table has no further typed row absent from the list.
  EXPECT_EQ(typed, sizeof methods / sizeof methods[0]);
}

// Parameter letter of the CV and BSITE rows as a table parameter.
std::pair<int, int> param_type(char c) {
  switch (c) {
    case 's': return {TM_BASE, BT_STRING};
    case 'c': return {TM_BASE, BT_CV};
    case 'b': return {TM_BASE, BT_BSITE};
    case 'i': return {TM_BASE, BT_INTEGER};
    case 'o': return {TM_BASE, BT_BOOLEAN};
    case 't': return {TM_BASE, BT_TIME};
    case 'g': return {TM_BASE, BT_GENERIC};
    // Capital letters stand for an array of the type of the small letter: 's' is one string, 'S'
    // an array of strings.
    case 'S': return {TM_ARRAY, BT_STRING};
    case 'G': return {TM_ARRAY, BT_GENERIC};
    // A letter not listed gives -1, -1, so a new letter in the operators' rows needs a case here
    // before its parameters can match.
    default: return {-1, -1};
  }
}

// Compares the table with the operators' own row lists in both directions: every operator row must
// be found by type and code, and the row counts must then agree.
TEST(TinstMeths, CvAndBsiteRowsMatchOperators) {
  struct opcode_rows {
    int bt;
    int opcode;
    const cvbs_row* rows;
    size_t n;
  };
  size_t ncv, nbs;
  // These two calls fill in ncv and nbs, so they have to run before the array below copies the
  // counts.
  const cvbs_row* cv = cvbs_cv_rows(&ncv);
  const cvbs_row* bs = cvbs_bs_rows(&nbs);
  const opcode_rows tables[] = {{BT_CV, OP_CV, cv, ncv}, {BT_BSITE, OP_BSITE, bs, nbs}};
  for (const opcode_rows& t : tables) {
    for (size_t i = 0; i < t.n; ++i) {
      const cvbs_row& r = t.rows[i];
      SCOPED_TRACE(r.name);
      const tinst_meth* m = tinst_find(t.bt, r.code);
      ASSERT_NE(m, nullptr);
      EXPECT_STREQ(m->name, r.name);
      EXPECT_EQ(m->opcode, t.opcode);
      // A row modifies when it has the create flag or is of class R, N or P. The test of r.cls for
      // zero is needed because strchr also finds the terminating zero of "RNP", which would make a
      // row of class 0 count as modifying.
      EXPECT_EQ(m->modifies, r.create || (r.cls && strchr("RNP", r.cls)) ? 1 : 0);
      // The parameter string has one letter per parameter, so its length is the count. A mismatch
      // stops here, before the loop indexes the table's slots by the string's length.
      ASSERT_EQ(tinst_nparams(m), int(strlen(r.params)));
      for (int k = 0; r.params[k]; ++k) {
        // The casts make both sides pairs of int, the type param_type returns.
        EXPECT_EQ(std::make_pair(int(m->params[k].tmod), int(m->params[k].bt)),
                  param_type(r.params[k]))
            << "parameter " << k;
      }
      // The result type is compared for classes C, K and A, and also for class 0, as strchr
      // matches the terminator here.
      if (strchr("CKA", r.cls)) {
        EXPECT_EQ(m->rbt, r.rbt);
      }
    }
    size_t rows = 0;
    // Counts by opcode and not by type, since component versions and bind sites also have init and
    // to_ascii rows that belong to other operators.
    for (const tinst_meth& m : tinst_meths) rows += m.opcode == t.opcode;
    EXPECT_EQ(rows, t.n);
  }
}

// exec_method_info answers from the table for every receiver type.
TEST(TinstMeths, MethodInfoAnswersEveryReceiverType) {
  struct info_case {
    int bt;
    int code;
    const char* type;
    const char* name;
    int count;
  };
  // A null type marks receivers reported without a type name. A null name with count 0 marks a
  // code the receiver does not have: 31 is init for integers, but composites have only to_ascii,
  // so there it gives null.
  const info_case cases[] = {
      {BT_STRING, 5, nullptr, "replace", 3},
      {BT_STRING, 203, nullptr, "substr_in_chars", 2},
      {BT_STRING, 31, nullptr, "init", 0},
      {BT_GENERIC, 33, nullptr, "base_type", 0},
      {BT_ARRAY, 18, "array", "insert", 2},
      {BT_ARRAY, 43, "array", "to_ascii", 0},
      {BT_TABLE, 27, "table", "set_default", 1},
      {BT_TABLE, 147, "table", "set_size", 1},
      {BT_TABLE, 146, "table", nullptr, 0},
      {BT_TABLE, 17, "table", nullptr, 0},
      {BT_ENUM, 47, nullptr, "first", 0},
      {BT_ENUM, 32, nullptr, "last", 0},
      {BT_INTEGER, 31, nullptr, "init", 0},
      {BT_INTEGER, 0, nullptr, nullptr, 0},
      {BT_TIME, 43, nullptr, "to_ascii", 0},
      {BT_COMP, 43, nullptr, "to_ascii", 0},
      {BT_COMP, 31, nullptr, nullptr, 0},
      {BT_BINARY, 161, nullptr, "slice", 2},
      {BT_FLOAT, 105, nullptr, "abs", 0},
      {BT_CV, 65, "compver", "derive", 7},
      {BT_CV, 86, "compver", "dflt_attr_change_status", 0},
      {BT_CV, 31, "compver", "init", 0},
      {BT_BSITE, 204, "bindsite", "rebind_async", 2},
      {BT_BSITE, 95, "bindsite", "dflt_set_descriptor", 0},
      {BT_PRODUCT, 35, nullptr, "identify", 0},
      {BT_PRODUCT, 133, nullptr, "traverse", 0},
      {BT_COLLECTOR, 131, nullptr, "flavor", 0},
      {BT_CONNECTOR, 122, nullptr, "owner", 0},
      {BT_PROCESSOR, 132, nullptr, "connectors", 0},
  };
  for (const info_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bt) + "/" + std::to_string(c.code));
    // The outs start with values that no case expects, so one that the call leaves unwritten fails
    // instead of passing by accident.
    const char* type = "x";
    const char* name = "x";
    int count = -1;
    exec_method_info(c.bt, c.code, &type, &name, &count);
    // A std::string must not be built from a null pointer, so null is turned into the text "null"
    // on both sides before comparing.
    EXPECT_EQ(type ? std::string(type) : "null", c.type ? c.type : "null");
    EXPECT_EQ(name ? std::string(name) : "null", c.name ? c.name : "null");
    EXPECT_EQ(count, c.count);
  }
  // Null outs are allowed.
  exec_method_info(BT_CV, 35, nullptr, nullptr, nullptr);
}

// The trace-name check knows a traced type's methods from the table, and
// only that type's.
TEST(TinstMeths, TraceNamesOfTracedTypesComeFromTable) {
  // A name is the traced type, a colon and the method. The rejected ones use methods that do
  // exist, but for another type: replace belongs to strings, push to arrays, attr_value to
  // component versions and flavor to collectors.
  struct name_case {
    const char* name;
    int accepted;
  } cases[] = {
      {"table:to_ascii", 1},      {"array:init", 1},     {"compver:processors", 1},
      {"bindsite:dflt_labels", 1}, {"compver:init", 1},  {"table:set_size", 1},
      {"array:replace", 0},       {"table:push", 0},     {"bindsite:attr_value", 0},
      {"compver:flavor", 0},
  };
  for (const name_case& c : cases) {
    EXPECT_EQ(exec_start_ftrace(c.name), c.accepted) << c.name;
    // Drops whatever messages this name left, so they do not carry over to the next one.
    emi_clear(0);
  }
}

}  // namespace
