// A session and a set of objects for the access-control tests, served
// through access control's host table, with the status tables and policies
// the tests load.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "acs/acs.h"

namespace acsfake {

struct Object {
  Object() = default;
  explicit Object(std::string text, std::string who = "ann") : status(std::move(text)), owner(std::move(who)) {}
  std::string status;  // the stored text
  std::string owner = "ann";
  std::string parts[4] = {"KV", "file", "x", "1"};
  std::string name;  // the name for messages; empty: it cannot be had
  int is_asm = 0;
  cvid model = 0;
  std::vector<cvid> members;
  bool unreadable = false;
};

struct World {
  std::string user = "ann", role = "dev", admin = "zep_root";
  int32_t priv = -1;
  std::map<cvid, Object> objects;
  std::vector<int32_t> ceilings;
  std::map<std::string, int> admin_attrs;  // 1 present, -1 a bad reference
  // Evaluation and audit code: (attribute, call, with_success, result) -> ran.
  std::function<int(const char*, const acs_call*, int, dval*)> code;
  std::function<void(cvid)> on_objectname;  // runs inside the name look-up
  std::vector<std::string> log;             // "start 1", "commit 1", "cancel 1", "store 7 21"
  int status_reads = 0;
};

World& world();
// Object cv "KV/file/x/1" of ann with the status code.
void add_file(cvid cv, int32_t code);
// A fresh world and access control back at process start, served by the
// fake host.
void install();
const acs_host& host();

// Status codes of the tables that load_tables() loads.
constexpr int32_t WORK = 0x0f, FROZEN = 0x15, PRIVATE = 0x21, READONLY = 0x01, DONE = 0x11;
// Loads the statuses work, frozen, private, readonly, done and any (225)
// with the transitions work->frozen, work->readonly, frozen->work,
// work->done and work->nowhere (code 99, not a status).
int load_tables();
// Loads the tables, the role definitions "dev" (developer and writer,
// 0x9) and "build" (build manager and tester, 0x30) and the security
// tables given (name -> text), and enables access control.  The load's
// result.
int load_policy(const std::map<std::string, std::string>& tables);

}  // namespace acsfake
