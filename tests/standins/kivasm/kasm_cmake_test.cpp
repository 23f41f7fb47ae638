// The build function zep_kiv_library made a library that the library reader
// and the object set load.
#include <gtest/gtest.h>

#include "kasm_test_util.h"
#include "kiv.obj/fsym.h"
#include "kiv.obj/olib.h"
#include "kiv.obj/oset.h"

using namespace kasm_test;

// The library goes through both readers here: first the member walk with olib_next, then the
// object set, which finds a module by name and a function by its symbol.
TEST(KasmCmake, TheBuiltLibraryLoads) {
  const char* path = ZEP_KIV_CMAKE_LIB;
  EXPECT_EQ(slurp(path).substr(0, 8), "!<arch>\n");
  OLIB* lib = olib_open(MTXID_BAD, path);
  ASSERT_NE(lib, nullptr);
  std::vector<std::string> names;
  MFIL* stream;
  while (const char* n = olib_next(lib, &stream)) names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"cmake_one", "cmake_two"}));

  OSET* set = omgr_newset(MTXID_BAD);
  // The 1 means success and is not a member count, since this library holds two modules.
  ASSERT_EQ(omgr_addlib(set, path), 1);
  const char* funcs[][2] = {{"cmake_one", "hello_text"}, {"cmake_two", "twice"}};
  for (auto& f : funcs) {
    int32_t objid = omgr_findmodule(set, f[0]);
    ASSERT_NE(objid, OBJID_BAD) << f[0];
    const OSEG* fsyms = omgr_lockseg(set, objid, OSID_FSYM);
    const OSEG* strs = omgr_lockseg(set, objid, OSID_STRS);
    ASSERT_TRUE(fsyms && strs);
    const FSYM* sym = fsym_find(fsyms, strs, f[1], 0);
    ASSERT_NE(sym, nullptr) << f[1];
    // Each function is the first of its module, and every module has its own INST segment, so both
    // start at instruction 0.
    EXPECT_EQ(sym->inst, oseg_makeinx(OSID_INST, 0));
  }
}
