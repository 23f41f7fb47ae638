// The base of the interpreter's tests that run assembled code: an object
// set with one assembled test library, started as an interpreter process
// starts (interp_start), a pool per test, and the printed messages
// collected as "severity:text" lines.
//
// The executor keeps one object set per process, so each test runs in a
// process of its own (under ctest, and in the test program's own main).
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emi/emi.h"
#include "kiv.obj/oset.h"
#include "kiv/interp.h"
#include "tests/kiv/emi_lines.h"
#include "util/mtx.h"

struct ccall_entry;

namespace kivlib {

// A new object set holding library, started with the builtin modules
// (null: none); null after a failure (the message on the error stack).
inline OSET* start(const char* library, const ccall_entry* const* modules = nullptr) {
  OSET* set = omgr_newset(MTXID_BAD);
  if (!set || omgr_addlib(set, library) != 1) return nullptr;
  interp_start(set, modules);
  return set;
}

class LibTest : public ::testing::Test {
 protected:
  explicit LibTest(const char* library, const ccall_entry* const* modules = nullptr)
      : library_(library), modules_(modules) {}

  void SetUp() override {
    ASSERT_TRUE(emilines::start());
    pool_ = MTX_OPEN("interpreter test");
    set_ = start(library_, modules_);
    ASSERT_NE(set_, nullptr) << emi_gettop(0);
  }

  void TearDown() override {
    emilines::stop();
    mtx_close(pool_);
  }

  // Prints the error stack; what was printed.
  std::vector<std::string> flush() { return emilines::flush(); }

  const char* library_;
  const ccall_entry* const* modules_;
  mtxid pool_ = MTXID_BAD;
  OSET* set_ = nullptr;
};

}  // namespace kivlib
