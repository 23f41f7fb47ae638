// An in-memory object model for the interpreter's tests: a handful of
// component versions, bind sites with bindings in one project, attributes,
// relations and predecessors, behind the engine services table.  Every call
// is written to a log ("cvm_identify(sys,file,a.c,1)").
//
// Initial content (ids):
//   1  sys/project/proj/1.0  the project; model 11, type 10
//   2  sys/file/a.c/1        attributes owner="alice" (time 1000), size=42,
//                            empty (no value), deps; relation depends -> 3
//                            (created at 500); ui_info 7
//   3  sys/file/b.c/1
//   4  sys/file/a.c/2        predecessor 2
//   10 sys/type/file/1       type of 1-4; its type (the supertype of 1-4) 12
//   11 sys/model/std/1       model of 1-4; no type
//   12 sys/type/base/1       no type
//   bind sites of 1, in list order: 100 tag "a" (descriptor "src a", type
//   10, bound to 2 in project 1), 101 tag "b" (descriptor "src b", bound to
//   3).  New component versions get ids from 20, new bind sites from 200.
//
// A failing manager pushes 4301 "fake <name> failed" and returns its
// failure value.
#pragma once
#include <string>
#include <vector>

#include "kiv/engsvc.h"

namespace fakeom {

// Resets the content and the log and installs the table.
void install();
// Removes the table (the previous one is not kept).
void uninstall();
// The filled table.
const engsvc& table();
const std::vector<std::string>& log();
void clear_log();
// The named manager fails from now on ("*": every manager).
void fail(const std::string& name);

}  // namespace fakeom
