// Table methods: each method with its result and its effect on the
// receiver, the P forms, and the messages for wrong types and missing
// entries.
#include "tests/kiv/op_fixture.h"

using namespace optest;

namespace {
const char* const M = "op_table";

// The text form of a fresh table from string keys to integers.
std::string table(const std::vector<std::pair<std::string, int>>& entries) {
  std::string keys = "m" + std::to_string(entries.size() + 1) + ",1L";
  std::string values = "m" + std::to_string(entries.size() + 1) + ",1A";
  for (auto& [k, v] : entries) {
    keys += stext(k);
    values += "a" + std::to_string(v);
  }
  return "n0,-1Q" + keys + values;  // no maximum, no deletions, no default
}
const std::string XY = table({{"x", 1}, {"y", 2}});
}  // namespace

TEST(OpTable, MethodResults) {
  op_check(M, {
      {"index", {XY, "a0"}, stext("x")},
      {"index", {XY, "a1"}, stext("y")},
      {"index_keep", {XY, "a1"}, stext("y")},
      {"index_keep_below", {XY, "a1"}, "a1"},
      {"pindex_top", {XY, "a1"}, "a99"},
      {"max", {XY}, "a1"},
      {"delete", {XY, stext("y")}, "a2"},
      // A missing key gives an unset value.
      {"delete_gives_a_value", {XY, stext("y")}, "b1"},
      {"delete_gives_a_value", {XY, stext("z")}, "b0"},
      {"pdelete_top", {XY, stext("y")}, "a99"},
      {"exists", {XY, stext("x")}, "b1"},
      {"exists", {XY, stext("z")}, "b0"},
      {"keys", {XY}, strings({"x", "y"})},
      {"values", {XY}, "m3,1Aa1a2"},
      {"size", {XY}, "a2"},
      {"size", {table({})}, "a0"},
      {"lookup", {XY, stext("y")}, "a2"},
  });
}

TEST(OpTable, MethodsChangeTheReceiver) {
  op_check(M, {
      {"delete_var", {XY, stext("x")}, table({{"y", 2}})},
      {"delete_var", {XY, stext("z")}, XY},
      {"clear_var", {XY}, table({})},
      {"default_lookup", {XY, "a0", stext("z")}, "a0"},
      {"default_lookup", {XY, "a7", stext("x")}, "a1"},
      {"set_size_keys", {table({}), "a0"}, strings({"a", "b", "c"})},
      {"set_size_keys", {table({}), "a2"}, strings({"c", "b"})},
  });
}

TEST(OpTable, WrongTypesAndMissingEntries) {
  op_check_fail(M, {
      {"exists_int", {"a1", stext("x")}, 4301, "Kivran TABLE: table receiver expected, integer given"},
      {"default_string", {XY, stext("d")}, 4301,
       "Kivran PTABLE: integer value expected, string given"},
      {"index_string", {XY, stext("0")}, 4301,
       "Kivran TABLE: integer argument expected, string given"},
      {"index", {XY, "a2"}, 4501, "attempt to access non-existent table element"},
      {"lookup", {XY, stext("z")}, 4501, "attempt to access non-existent table element"},
  });
}
