// Operand decoding through assembled code: composite fields, table and
// array elements, pointers to segment and stack cells, data links, and the
// refusals of broken code.
#include <gtest/gtest.h>

#include "tests/kiv/exec_fixture.h"

namespace exectest {
namespace {

TEST_F(ExecRun, OperandsReachTheirCells) {
  const std::pair<const char*, int32_t> cases[] = {
      {"set_field", 5},
      {"set_element", 9},
      {"via_segment_pointer", 11},
      {"via_stack_pointer", 12},
  };
  for (const auto& [function, value] : cases) {
    SCOPED_TRACE(function);
    ASSERT_EQ(call("ops", function), 1) << flush().front();
    EXPECT_EQ(result_int(), value);
  }
}

// A data link resolves to b's cell once b has been initialised.
TEST_F(ExecRun, DataLinkInitialisesItsModule) {
  ASSERT_EQ(call("ops", "data_link"), 1) << flush().front();
  EXPECT_EQ(result_int(), 1);
}

// Bad operands that data can produce fail the instruction with a message.
TEST_F(ExecRun, BadOperandsFailWithMessages) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"bad_field",
       {"2:Kivran composite has no field 5",
        "4:Kivran execution aborted in module ops, file exec_operands.kvs, line 21"}},
      {"bad_index",
       {"2:Kivran array index is not an integer",
        "4:Kivran execution aborted in module ops, file exec_operands.kvs, line 38"}},
      {"no_return",
       {"2:Kivran execution left the code of module ops",
        "4:Kivran execution aborted in module ops, file exec_operands.kvs, line 143"}},
  };
  for (const auto& [function, lines] : cases) {
    SCOPED_TRACE(function);
    EXPECT_EQ(call("ops", function), 0);
    EXPECT_EQ(flush(), lines);
  }
}

// Broken object code (an object library is outside input) fails its
// instruction with a message; nothing is read outside the stack or the
// handler table.
TEST_F(ExecRun, BrokenCodeFailsWithMessages) {
  const std::pair<const char*, std::string> cases[] = {
      {"below_stack", "2:Kivran stack operand outside the stack"},
      {"bad_opcode", "2:Kivran opcode 66 does not exist"},
      {"bare_add", "2:Kivran instruction has no value operand"},
      {"bare_inc", "2:Kivran instruction has no value operand"},
      {"push_rel", "2:Kivran instruction has no value operand"},
      {"fret_rel", "2:Kivran instruction has no value operand"},
      {"call_empty", "2:Kivran call with more arguments than the stack holds"},
      {"mkcomp_zero", "2:Kivran MKCOMP: composite of 0 cells"},
      {"wrong_key", "2:Kivran table key of another type than the table's keys"},
      {"apush_imm", "2:Kivran pointer to an immediate operand"},
      {"imm_table", "2:Kivran immediate operand of a type with storage"},
      {"pops_caller", "2:Kivran function took more cells from the stack than it was given"},
  };
  for (const auto& [function, line] : cases) {
    SCOPED_TRACE(function);
    EXPECT_EQ(call("ops", function), 0);
    std::vector<std::string> lines = flush();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), line);
    EXPECT_EQ(lines.back().rfind("4:Kivran execution aborted in module ops", 0), 0u) << lines.back();
  }
}

}  // namespace
}  // namespace exectest
