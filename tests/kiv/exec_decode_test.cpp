// Operand decoding through assembled code: composite fields, table and
// array elements, pointers to segment and stack cells, data links, and the
// refusals of broken code.
#include <gtest/gtest.h>

#include "tests/kiv/exec_fixture.h"

namespace exectest {
namespace {

TEST_F(ExecRun, OperandsReachTheirCells) {
  NEEDS_TYPED_OPS();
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
  NEEDS_TYPED_OPS();
  ASSERT_EQ(call("ops", "data_link"), 1) << flush().front();
  EXPECT_EQ(result_int(), 1);
}

// Bad operands that data can produce fail the instruction with a message.
TEST_F(ExecRun, BadOperandsFailWithMessages) {
  NEEDS_TYPED_OPS();
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"bad_field",
       {"2:Kivran composite has no field 5",
        "4:Kivran execution aborted in module ops, file exec_operands.kvs, line 21"}},
      {"bad_index",
       {"2:Kivran array index is not an integer",
        "4:Kivran execution aborted in module ops, file exec_operands.kvs, line 38"}},
      {"no_return",
       {"2:Kivran execution left the code of module ops",
        "4:Kivran execution aborted in module ops, file exec_operands.kvs, line 82"}},
  };
  for (const auto& [function, lines] : cases) {
    SCOPED_TRACE(function);
    EXPECT_EQ(call("ops", function), 0);
    EXPECT_EQ(flush(), lines);
  }
}

// Broken object code is a fatal assertion, never a read outside the stack
// or the handler table.
TEST_F(ExecRun, BrokenCodeIsFatal) {
  NEEDS_TYPED_OPS();
  EXPECT_DEATH(call("ops", "below_stack"), "Assertion failed: stack operand inside the stack");
  EXPECT_DEATH(call("ops", "bad_opcode"), "Assertion failed: FALSE");
}

}  // namespace
}  // namespace exectest
