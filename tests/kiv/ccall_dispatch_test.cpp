// The native-call dispatcher and generated wrappers, driven directly with
// prepared cells on a context's stack.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kiv/exec.h"
#include "kiv/ccall_wrap.h"
#include "tests/kiv/ccall_fixture.h"

using namespace ccalltest;

namespace {

// What the test builtins saw.
struct Seen {
  // Counts calls of t_add and r_none, so a test can show that a refused call never reached the
  // builtin.
  int calls = 0;
  std::vector<std::string> items;
  // Starts at -1 so that an array builtin that never ran differs from one that was given an empty
  // array, which stores 0.
  int32_t count = -1;
};
// The builtins have no parameter for test state, so they report through this global.
// Dispatch::SetUp replaces it before each test; within a test, values stay until a builtin
// overwrites them.
Seen seen;

int32_t t_add(int32_t a, int32_t b) {
  seen.calls++;
  return a + b;
}
// t_first and t_second return different numbers, so the result alone tells which table's "t:which"
// row was chosen.
int32_t t_first() { return 1; }
int32_t t_second() { return 2; }
int32_t t_mixed(int32_t i, float f, const char* s, const bnry* b, dval* v) {
  // The binary is copied by length because it may hold zero bytes. std::to_string gives a float
  // six decimals, so 0.5 is recorded as "0.500000".
  seen.items = {std::to_string(i), std::to_string(f), s,
                std::string(reinterpret_cast<const char*>(bnry_bytes(b)), size_t(bnry_length(b))),
                std::to_string(dval_get_gnrcbt(v))};
  return 0;
}
// Adds 100 to the held type when the cell is still marked generic, so one number shows both facts:
// a generic array gives 100 + BT_ARRAY, a cell without the mark gives 0.
int32_t t_value(dval* v) { return dval_is_generic(v) ? 100 + dval_get_gnrcbt(v) : 0; }
int32_t t_ints(ccall_array<int32_t> a) {
  seen.count = a.count;
  seen.items.clear();
  for (int32_t i = 0; i < a.count; i++) seen.items.push_back(std::to_string(a.data[i]));
  // Reads one element past the count on purpose: an int array must be followed by a zero, even
  // when it is empty. For {3, 0, 5} this appends "end:0".
  seen.items.push_back("end:" + std::to_string(a.data[a.count]));
  return a.count;
}
int32_t t_floats(ccall_array<float> a) {
  seen.count = a.count;
  seen.items.clear();
  for (int32_t i = 0; i < a.count; i++) seen.items.push_back(std::to_string(a.data[i]));
  return a.count;
}
int32_t t_strings(ccall_array<const char*> a) {
  seen.count = a.count;
  seen.items.clear();
  for (int32_t i = 0; i < a.count; i++) seen.items.push_back(a.data[i]);
  // A string array must have a null pointer after its last element; a non-null one there is
  // recorded as "unterminated".
  seen.items.push_back(a.data[a.count] ? "unterminated" : "end");
  return a.count;
}
int32_t t_binaries(ccall_array<const bnry*> a) {
  seen.count = a.count;
  seen.items.clear();
  // Each element is copied by its own length, so a binary such as "\0\1" keeps both bytes. Nothing
  // past the count is read here.
  for (int32_t i = 0; i < a.count; i++)
    seen.items.push_back(std::string(reinterpret_cast<const char*>(bnry_bytes(a.data[i])),
                                     size_t(bnry_length(a.data[i]))));
  return a.count;
}

int32_t r_int() { return -7; }
bool r_bool() { return true; }
float r_float() { return 2.5f; }
const char* r_string() { return "made"; }
// The ccall_result parameter is supplied by the wrapper and is not a program argument: the tests
// call this builtin with zero arguments. The value is made in r->pool so that it outlives the
// function.
const bnry* r_binary(ccall_result* r) {
  static const unsigned char bytes[] = {1, 0, 2};
  return bnry_create(r->pool, bytes, 3);
}
// The storage has four elements but the count is 3. The zero in the middle is data, so the
// receiver has to go by the count and must not stop at the first zero.
ccall_array<int32_t> r_ints(ccall_result*) {
  static const int32_t v[] = {3, 0, 5, 0};
  return {v, 3};
}
// The final 0.0f is an element, not a terminator: both values are counted and nothing follows
// them.
ccall_array<float> r_floats() {
  static const float v[] = {1.5f, 0.0f};
  return {v, 2};
}
// The empty string is a counted element; the null pointer after "c" lies outside the count of 3.
ccall_array<const char*> r_strings() {
  static const char* const v[] = {"a", "", "c", nullptr};
  return {v, 3};
}
ccall_array<const bnry*> r_binaries(ccall_result* r) {
  static const unsigned char b1[] = {'x', 0};
  // The pointer table comes from the result's pool as well, because it must stay valid after the
  // return. It has three slots for two binaries, the last one a null terminator.
  const bnry** v = static_cast<const bnry**>(mtx_alloc(r->pool, 3 * sizeof(bnry*)));
  v[0] = bnry_create(r->pool, b1, 2);
  // An empty binary made from null bytes and length 0; it must come back as an element that is
  // present but empty.
  v[1] = bnry_create(r->pool, nullptr, 0);
  v[2] = nullptr;
  return {v, 2};
}
// Has no return value, so a call that wants one must fail, while CCALL_MODE_NONE accepts it.
void r_none() { seen.calls++; }
// An empty optional reports failure to the dispatcher. The message is pushed before returning, and
// the test expects to find exactly this text on top.
std::optional<int32_t> t_fails() {
  EMI_PUSH(2, 4301, "test builtin failed");
  return std::nullopt;
}
// The request does not interrupt the function. It returns 0 as usual, and the call is failed
// afterwards because of the request.
int32_t t_abort() {
  ccall_request_abort();
  return 0;
}
// Registered under three names, so different trace output for the same function can only come from
// the name. It records what it received, to show that masking leaves the real arguments alone.
const char* t_login(const char* user, const char* password, int32_t port) {
  seen.items = {user, password, std::to_string(port)};
  return "token";
}
// Returns a recognizable secret that must reach the program but must not appear in the trace.
const char* Kivio_fgetpassword(const char* prompt) {
  seen.items = {prompt};
  return "hunter2";
}

// A wrapper written by hand, in the form the generated ones take.
int handmade(ccall_result* r, int argc, const ccall_kind* kinds, const ccall_value* values) {
  // The error calls below print r->name, so it is set before the checks; a wrong call then reads
  // "argument count mismatch in CCALL: made".
  r->name = "made";
  // The count comes before the kind check, since with no arguments there is no kinds[0] to read.
  if (argc != 1) {
    ccall_err_argcount(r->name);
    return 0;
  }
  if (kinds[0] != CK_INT) {
    ccall_err_argtype(r->name);
    return 0;
  }
  ccall_set_result(r, CK_INT, values[0].word * 2);
  return 1;
}

// Row order matters: DuplicateNameResolvesToTheEarlierTable expects "t:which" at index 1 of this
// table and handle 2 for it. Add new rows below that one.
const ccall_entry first_table[] = {
    CCALL_ROW("t:add", t_add),
    CCALL_ROW("t:which", t_first),
    CCALL_ROW("t:mixed", t_mixed),
    CCALL_ROW("t:value", t_value),
    CCALL_ROW("t:ints", t_ints),
    CCALL_ROW("t:floats", t_floats),
    CCALL_ROW("t:strings", t_strings),
    CCALL_ROW("t:binaries", t_binaries),
    CCALL_ROW("r:int", r_int),
    CCALL_ROW("r:bool", r_bool),
    CCALL_ROW("r:float", r_float),
    CCALL_ROW("r:string", r_string),
    CCALL_ROW("r:binary", r_binary),
    CCALL_ROW("r:ints", r_ints),
    CCALL_ROW("r:floats", r_floats),
    CCALL_ROW("r:strings", r_strings),
    CCALL_ROW("r:binaries", r_binaries),
    CCALL_ROW("r:none", r_none),
    CCALL_ROW("t:fails", t_fails),
    CCALL_ROW("t:abort", t_abort),
    CCALL_END,
};
// "t:which" repeats a name of first_table to test precedence, and "t:only_second" must stay at
// index 1 because a test compares its address. "hand:made" is a plain entry because its wrapper is
// already written out above.
const ccall_entry second_table[] = {
    CCALL_ROW("t:which", t_second),
    CCALL_ROW("t:only_second", t_second),
    CCALL_ROW("net:Net_Ccall_AddEncodedPassword", t_login),
    CCALL_ROW("net:Net_login_password", t_login),
    CCALL_ROW("prod:prod_Ccall_SaveChangeUserInfo", t_login),
    CCALL_ROW("kivio:Kivio_fgetpassword", Kivio_fgetpassword),
    ccall_entry{"hand:made", handmade},
    CCALL_END,
};
// The order of the tables decides which duplicate name wins; the null pointer ends the list.
const ccall_entry* const test_modules[] = {first_table, second_table, nullptr};

// Runs each test with test_modules installed and a fresh Seen, on top of the context, stack and
// link that CcallTest prepares.
class Dispatch : public CcallTest {
 protected:
  void SetUp() override {
    CcallTest::SetUp();
    ccall_set_modules(test_modules);
    seen = Seen{};
  }
  // The result cell on top after a successful call.
  dval* top() { return xstk_top(stack); }
};

TEST_F(Dispatch, OneLookupServesRepeatedCallsThroughOneLink) {
  // The lookup counter is not reset by the fixture, so the test compares it with this starting
  // value.
  int before = ccall_lookup_count();
  for (int round = 0; round < 2; round++) {
    push(int_cell(40));
    push(int_cell(round + 1));
    ASSERT_EQ(call("t:add", 2, BT_INTEGER), 1) << message();
    EXPECT_EQ(xstk_size(stack), 1);
    EXPECT_EQ(dval_get_ival(top()), 41 + round);
    // Removes the result, so that the size check of 1 also holds in the second round.
    xstk_pop(stack, 1);
  }
  EXPECT_EQ(seen.calls, 2);
  // Two calls, one lookup: the first call stores the found entry in the link and the second one
  // uses it.
  EXPECT_EQ(ccall_lookup_count(), before + 1);
  EXPECT_TRUE(link_is_linked(link));
  EXPECT_STREQ(ccall_entry_of(link_get_wrapper(link))->name, "t:add");
  // A linked entry needs no names.
  push(int_cell(1));
  push(int_cell(1));
  // ccall_dispatch is called directly below, so the instruction has to be set here; otherwise
  // call() does it.
  set_inst(2, BT_INTEGER);
  ASSERT_EQ(ccall_dispatch(&x, link, nullptr, nullptr), 1);
  EXPECT_EQ(ccall_lookup_count(), before + 1);
  EXPECT_EQ(dval_get_ival(top()), 2);
}

TEST_F(Dispatch, DuplicateNameResolvesToTheEarlierTable) {
  ASSERT_EQ(call("t:which", 0, BT_INTEGER), 1);
  EXPECT_EQ(dval_get_ival(top()), 1);
  uint32_t handle = 0;
  // Compared by address, because both tables have a row with this name and the text would not tell
  // them apart.
  EXPECT_EQ(ccall_find("t:which", &handle), &first_table[1]);
  // Handle 2 belongs to the row at index 1 of the first table, so here the handle is one more than
  // the index.
  EXPECT_EQ(handle, 2u);
  EXPECT_EQ(ccall_find("t:only_second", &handle), &second_table[1]);
  EXPECT_EQ(ccall_entry_of(handle), &second_table[1]);
}

TEST_F(Dispatch, UnknownAndOverlongNamesGive3902) {
  int32_t id = 0;
  // Unlike argument errors, this message shows the module too, as no entry was found that could
  // supply a name.
  EXPECT_EQ(call("t:nothing", 0, BT_INTEGER), 0);
  EXPECT_EQ(message(&id), "unknown function in CCALL: t:nothing");
  EXPECT_EQ(id, CCALL_MSG_UNKNOWN);
  EXPECT_EQ(call("T:add", 0, BT_INTEGER), 0);  // case counts
  EXPECT_EQ(message(), "unknown function in CCALL: T:add");
  // A failed lookup must leave the link unresolved. That is also why this test can try several
  // names without link_clear_work.
  EXPECT_FALSE(link_is_linked(link));
  // 198 characters of names are allowed, 199 are refused.
  std::string m(100, 'm');
  EXPECT_EQ(ccall_dispatch(&x, link, m.c_str(), std::string(98, 'f').c_str()), 0);
  EXPECT_EQ(emi_top(0), CCALL_MSG_UNKNOWN);
  // Clears the first failure, so that the message read below belongs to the 199-character call.
  emi_clear(0);
  EXPECT_EQ(ccall_dispatch(&x, link, m.c_str(), std::string(99, 'f').c_str()), 0);
  // The fixed text is 27 characters long, so 28 characters reach exactly to the first letter of
  // the module name.
  EXPECT_EQ(message(&id).substr(0, 28), "unknown function in CCALL: m");
  EXPECT_EQ(id, CCALL_MSG_UNKNOWN);
}

TEST_F(Dispatch, ArgumentCountAndKindMessagesNameTheBuiltin) {
  struct Case {
    const char* key;
    std::vector<dval> args;
    int32_t id;
    const char* text;
  } cases[] = {
      {"t:add", {int_cell(1)}, CCALL_MSG_ARGCOUNT, "argument count mismatch in CCALL: add"},
      {"t:add",
       {int_cell(1), str_cell("2")},
       CCALL_MSG_ARGTYPE,
       "argument type mismatch in CCALL: add"},
      {"t:add",
       {float_cell(1), int_cell(2)},
       CCALL_MSG_ARGTYPE,
       "argument type mismatch in CCALL: add"},
      {"hand:made", {}, CCALL_MSG_ARGCOUNT, "argument count mismatch in CCALL: made"},
      {"hand:made",
       {str_cell("x")},
       CCALL_MSG_ARGTYPE,
       "argument type mismatch in CCALL: made"},
      {"t:ints", {str_array({"a"})}, CCALL_MSG_ARGTYPE, "argument type mismatch in CCALL: ints"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The link remembers the builtin of the previous case and would run it again whatever name is
    // passed, so it is cleared before each new key.
    link_clear_work(link);
    // A failed call leaves its arguments on the stack, so the previous case's cells are dropped
    // here.
    xstk_set_size(stack, 0);
    for (const dval& a : c.args) push(a);
    int32_t id = 0;
    EXPECT_EQ(call(c.key, int(c.args.size()), BT_INTEGER), 0);
    EXPECT_EQ(message(&id), c.text);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(xstk_size(stack), int32_t(c.args.size()));  // the arguments stay
  }
}

TEST_F(Dispatch, ScalarArgumentsArriveByKind) {
  // The null pointer does no harm because t_mixed reads just the cell's type. A dval parameter
  // accepts a table cell that has no simpler form.
  dval table = blank();
  dval_set(&table, BT_TABLE, INIT | ABSP, pool, nullptr);
  // An enum held in a generic must pass as a plain int32_t, here 9.
  dval generic_int = int_cell(9, BT_ENUM);
  dval_set_generic(&generic_int, 1);
  push(generic_int);  // a generic is taken by the type it holds
  push(float_cell(0.5f));
  push(str_cell("text"));
  // The length 3 is given explicitly, because a string built from the bare literal would end at
  // the zero byte.
  push(bin_cell(std::string("b\0c", 3)));
  push(table);
  ASSERT_EQ(call("t:mixed", 5, BT_INTEGER), 1) << message();
  EXPECT_EQ(seen.items, (std::vector<std::string>{"9", "0.500000", "text", std::string("b\0c", 3),
                                                  std::to_string(BT_TABLE)}));
}

TEST_F(Dispatch, GenericArraysAndVoidGenericsArriveAsTheCell) {
  dval ga = int_array({1, 2});
  dval_set_generic(&ga, 1);
  dval gv = blank();
  dval_set(&gv, BT_GENERIC, INIT, MTXID_BAD, 0);  // a generic holding nothing
  // The expected value is what t_value computes; the 100 in it proves that the generic mark
  // survived the call.
  struct Case {
    dval arg;
    int32_t seen;
  } cases[] = {{ga, 100 + BT_ARRAY}, {gv, 100 + BT_VOID}};
  for (Case& c : cases) {
    link_clear_work(link);
    xstk_set_size(stack, 0);
    push(c.arg);
    ASSERT_EQ(call("t:value", 1, BT_INTEGER), 1) << message();
    EXPECT_EQ(dval_get_ival(top()), c.seen);
  }
}

TEST_F(Dispatch, ArraysArriveWithTheirElementCount) {
  // The zero in the middle checks that the length is taken from the array and not found by
  // searching for a terminator.
  push(int_array({3, 0, 5}));
  ASSERT_EQ(call("t:ints", 1, BT_INTEGER), 1) << message();
  EXPECT_EQ(seen.count, 3);
  EXPECT_EQ(seen.items, (std::vector<std::string>{"3", "0", "5", "end:0"}));
  EXPECT_EQ(dval_get_ival(top()), 3);
  xstk_set_size(stack, 0);

  struct Case {
    const char* key;
    dval array;
    std::vector<std::string> items;
  } cases[] = {
      {"t:floats", float_array({1.5f, -2.0f}), {"1.500000", "-2.000000"}},
      {"t:strings", str_array({"x", "", "z"}), {"x", "", "z", "end"}},
      {"t:binaries", bin_array({std::string("\0\1", 2), "q"}), {std::string("\0\1", 2), "q"}},
      {"t:ints", int_array({}), {"end:0"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.key);
    link_clear_work(link);
    xstk_set_size(stack, 0);
    // Counted before the push, because the call releases the array together with its argument
    // cell.
    int32_t n = dary_count(&c.array);
    push(c.array);  // popped with release by the call
    ASSERT_EQ(call(c.key, 1, BT_INTEGER), 1) << message();
    EXPECT_EQ(seen.items, c.items);
    EXPECT_EQ(seen.count, n);
  }
}

TEST_F(Dispatch, PointerArgumentsAreFollowed) {
  push(int_cell(30));
  dval ptr = blank();
  // The offset is relative to the pointer's own place on the stack: the pointer is in the second
  // cell, so -1 leads to the 30 in the first.
  dval_set(&ptr, BT_POINTER, INIT | RELP, MTXID_BAD, -1);  // to the cell below
  push(ptr);
  push(int_cell(4));
  // Arguments: the pointer (to 30) and 4.
  ASSERT_EQ(call("t:add", 2, BT_INTEGER), 1) << message();
  EXPECT_EQ(dval_get_ival(top()), 34);
  // Three cells were pushed, two were popped as arguments and one result was added: 3 - 2 + 1 = 2.
  // The cell pointed to was no argument and stays.
  EXPECT_EQ(xstk_size(stack), 2);
}

TEST_F(Dispatch, ScalarResultsByKindAndMode) {
  // mode is the result type the instruction asks for, and bt is the type the result cell must then
  // have.
  struct Case {
    const char* key;
    int mode;
    int bt;
    std::string value;
  } cases[] = {
      {"r:int", BT_INTEGER, BT_INTEGER, "-7"},
      {"r:int", BT_CV, BT_CV, "-7"},  // any of the integral types 1-10
      {"r:bool", BT_BOOLEAN, BT_BOOLEAN, "1"},
      {"r:float", BT_FLOAT, BT_FLOAT, "2.500000"},
      {"r:string", BT_STRING, BT_STRING, "made"},
      {"r:binary", BT_BINARY, BT_BINARY, std::string("\1\0\2", 3)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " mode " + std::to_string(c.mode));
    link_clear_work(link);
    xstk_set_size(stack, 0);
    ASSERT_EQ(call(c.key, 0, c.mode), 1) << message();
    ASSERT_EQ(xstk_size(stack), 1);
    dval* r = top();
    EXPECT_EQ(dval_get_basetype(r), c.bt);
    EXPECT_TRUE(dval_is_set(r));
    std::string v;
    if (c.bt == BT_FLOAT) {
      v = std::to_string(dval_get_float(r));
    } else if (c.bt == BT_STRING) {
      v = dstr_getstr(r);
      EXPECT_EQ(dval_get_uval(r), act);  // made in the activation pool
    } else if (c.bt == BT_BINARY) {
      v = std::string(reinterpret_cast<const char*>(bnry_getbytes(r)),
                      size_t(bnry_length(bnry_of(r))));
      EXPECT_EQ(dval_get_uval(r), act);
    } else {
      // Booleans are read here too, so true appears as "1".
      v = std::to_string(dval_get_ival(r));
      // A number needs no storage of its own, so its cell must name no pool, unlike the string and
      // binary results above.
      EXPECT_EQ(dval_get_uval(r), MTXID_BAD);
    }
    EXPECT_EQ(v, c.value);
  }
}

TEST_F(Dispatch, ArrayResultsKeepTheirCount) {
  // With plain BT_ARRAY the element type follows the builtin, so r:ints gives BT_INTEGER. With
  // CCALL_MODE_ARRAY the low part names the element type, and the same ints come back as BT_TIME.
  struct Case {
    const char* key;
    int mode;
    int elem_bt;
    std::vector<std::string> items;
  } cases[] = {
      {"r:ints", BT_ARRAY, BT_INTEGER, {"int(3)", "int(0)", "int(5)"}},
      {"r:ints", CCALL_MODE_ARRAY | BT_TIME, BT_TIME, {"int(3)", "int(0)", "int(5)"}},
      {"r:floats", CCALL_MODE_ARRAY | BT_FLOAT, BT_FLOAT, {"1.500000", "0.000000"}},
      {"r:floats", BT_ARRAY, BT_FLOAT, {"1.500000", "0.000000"}},
      {"r:strings",
       CCALL_MODE_ARRAY | BT_STRING,
       BT_STRING,
       {"string(a)", "string()", "string(c)"}},
      {"r:binaries", CCALL_MODE_ARRAY | BT_BINARY, BT_BINARY, {std::string("x\0", 2), ""}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " mode " + std::to_string(c.mode));
    link_clear_work(link);
    xstk_set_size(stack, 0);
    ASSERT_EQ(call(c.key, 0, c.mode), 1) << message();
    dval* r = top();
    EXPECT_EQ(dval_get_basetype(r), BT_ARRAY);
    EXPECT_EQ(dary_elem_type(r), c.elem_bt);
    EXPECT_EQ(elements(r), c.items);
  }
}

TEST_F(Dispatch, MissingAndMismatchedResults) {
  // Result kinds are not converted: an int is refused where a float is wanted, and an array of
  // strings where one string is wanted. These messages give the full "module:function", while
  // argument errors give the function alone.
  struct Case {
    const char* key;
    int mode;
    int32_t id;
    const char* text;
  } cases[] = {
      {"r:none", BT_INTEGER, CCALL_MSG_NORESULT, "missing return value from CCALL: r:none"},
      {"r:int", BT_STRING, CCALL_MSG_BADRESULT, "bad return value type from CCALL: r:int"},
      {"r:int", BT_FLOAT, CCALL_MSG_BADRESULT, "bad return value type from CCALL: r:int"},
      {"r:string", BT_INTEGER, CCALL_MSG_BADRESULT, "bad return value type from CCALL: r:string"},
      {"r:ints", CCALL_MODE_ARRAY | BT_STRING, CCALL_MSG_BADRESULT,
       "bad return value type from CCALL: r:ints"},
      {"r:strings", BT_STRING, CCALL_MSG_BADRESULT, "bad return value type from CCALL: r:strings"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.text);
    link_clear_work(link);
    xstk_set_size(stack, 0);
    int32_t id = 0;
    EXPECT_EQ(call(c.key, 0, c.mode), 0);
    EXPECT_EQ(message(&id), c.text);
    EXPECT_EQ(id, c.id);
  }
}

TEST_F(Dispatch, VoidModeAndPccallPushNothing) {
  // The same builtin fails under BT_INTEGER with a missing return value; with CCALL_MODE_NONE the
  // absent result is accepted.
  ASSERT_EQ(call("r:none", 0, CCALL_MODE_NONE), 1) << message();
  EXPECT_EQ(seen.calls, 1);
  link_clear_work(link);
  push(int_cell(1));
  push(int_cell(2));
  // t_add does return 3 and the mode does ask for an integer, yet the PCCALL opcode drops the
  // result.
  ASSERT_EQ(call("t:add", 2, BT_INTEGER, OP_PCCALL), 1) << message();
  EXPECT_EQ(xstk_size(stack), 0);  // arguments popped, nothing pushed
}

TEST_F(Dispatch, ArgumentLimitsAndUnsetArguments) {
  // Eleven arguments exceed the general limit, so the call ends with that message and not with
  // t:add's own count mismatch.
  for (int i = 0; i < 11; i++) push(int_cell(i));
  int32_t id = 0;
  EXPECT_EQ(call("t:add", 11, BT_INTEGER), 0);
  EXPECT_EQ(message(&id), "too many arguments to function");
  EXPECT_EQ(id, CCALL_MSG_TOOMANY);
  EXPECT_EQ(seen.calls, 0);
  EXPECT_EQ(xstk_size(stack), 11);

  // The eleven refused arguments are still on the stack and must go before the next call is set
  // up.
  xstk_set_size(stack, 0);
  push(int_cell(1));
  dval unset = blank();
  // The flags are 0 instead of INIT, which makes this cell count as unset although it has a type
  // and a value.
  dval_set(&unset, BT_INTEGER, 0, MTXID_BAD, 0);
  push(unset);
  EXPECT_EQ(call("t:add", 2, BT_INTEGER), 0);
  EXPECT_EQ(message(&id), "uninitialized argument to CCALL");
  EXPECT_EQ(id, CCALL_MSG_UNSET);
  EXPECT_EQ(seen.calls, 0);
}

TEST_F(Dispatch, ArgumentsTheBuiltinCannotTakeGiveKindMismatch) {
  // An array of generics and a void cell have no kind.
  dval nested = blank();
  uint32_t words[] = {4, 0};
  ASSERT_TRUE(dutl_ary2dval(pool, words, BT_GENERIC, &nested));
  dval nothing = blank();
  // This void cell is not marked generic, unlike the one that reaches t_value in the earlier test.
  dval_set(&nothing, BT_VOID, INIT, MTXID_BAD, 0);
  for (const dval& a : {nested, nothing}) {
    link_clear_work(link);
    xstk_set_size(stack, 0);
    push(a);
    int32_t id = 0;
    EXPECT_EQ(call("t:ints", 1, BT_INTEGER), 0);
    EXPECT_EQ(message(&id), "argument type mismatch in CCALL: ints");
    EXPECT_EQ(id, CCALL_MSG_ARGTYPE);
  }
}

TEST_F(Dispatch, FailingBuiltinAndAbortRequest) {
  EXPECT_EQ(call("t:fails", 0, BT_INTEGER), 0);
  // The builtin's own message must be on top, with no general failure text over it.
  EXPECT_EQ(message(), "test builtin failed");
  link_clear_work(link);
  int32_t id = 0;
  EXPECT_EQ(call("t:abort", 0, BT_INTEGER), 0);
  EXPECT_EQ(message(&id), "program requested abort");
  EXPECT_EQ(id, CCALL_MSG_ABORT);
  EXPECT_FALSE(ccall_abort_requested());  // cleared by the call that failed
  link_clear_work(link);
  // An abort request left pending would make this ordinary call fail too.
  EXPECT_EQ(call("r:int", 0, BT_INTEGER), 1);
}

TEST_F(Dispatch, SensitiveArgumentsAreTracedAsMask) {
  exec_set_trace_hooks(recording_trace());
  const char* keys[] = {"prod:prod_Ccall_SaveChangeUserInfo", "net:Net_login_password"};
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    link_clear_work(link);
    // The log is one static string, so it is emptied for each key to compare a single call's
    // output.
    trace_log().clear();
    xstk_set_size(stack, 0);
    push(str_cell("alice"));
    push(str_cell("s3cret"));
    push(int_cell(8080));
    ASSERT_EQ(call(key, 3, BT_STRING), 1) << message();
    std::string f = std::string(key).substr(std::string(key).find(':') + 1);
    // Strings are masked while the port stays readable. The return line ends after "()", so the
    // returned "token" is withheld as well.
    EXPECT_EQ(trace_log(), "calling C:" + f + "(string(***), string(***), int(8080))\n" +
                               "return from C:" + f + "()\n");
    // The builtin itself got the real values.
    EXPECT_EQ(seen.items, (std::vector<std::string>{"alice", "s3cret", "8080"}));
  }
}

TEST_F(Dispatch, TraceShowsPlainCallsAndHidesWhatPolicySays) {
  exec_set_trace_hooks(recording_trace());
  push(int_cell(1));
  push(int_cell(2));
  ASSERT_EQ(call("t:add", 2, BT_INTEGER), 1);
  EXPECT_EQ(trace_log(), "calling C:add(int(1), int(2))\nreturn from C:add(): int(3)\n");

  // Never traced.
  link_clear_work(link);
  trace_log().clear();
  xstk_set_size(stack, 0);
  push(str_cell("u"));
  push(str_cell("p"));
  push(int_cell(1));
  ASSERT_EQ(call("net:Net_Ccall_AddEncodedPassword", 3, BT_STRING), 1);
  // Neither the call nor the return may leave a line for this name.
  EXPECT_EQ(trace_log(), "");

  // The call shows, the password read does not.
  link_clear_work(link);
  // trace_log needs no clearing here, because the untraced call before has left it empty.
  xstk_set_size(stack, 0);
  push(str_cell("Password: "));
  ASSERT_EQ(call("kivio:Kivio_fgetpassword", 1, BT_STRING), 1);
  EXPECT_EQ(trace_log(),
            "calling C:Kivio_fgetpassword(string(***))\nreturn from C:Kivio_fgetpassword()\n");
  // Hiding the result affects the trace alone; the program still receives the password.
  EXPECT_STREQ(dstr_getstr(top()), "hunter2");
  EXPECT_EQ(seen.items, (std::vector<std::string>{"Password: "}));
}

}  // namespace
