/*
 * Plays the session and object store behind access control: the entries of one host table answer
 * from a single in-memory World that tests fill in and later inspect. install() comes first,
 * because it replaces that World, hands the table to access control and resets it. load_tables()
 * then supplies statuses and moves, and load_policy() goes further by placing security texts in
 * acspolicy's attributes and running the rule load on them.
 */
#include "tests/acs/acs_fake.h"

#include <cstring>

#include "acs/acs_rules.h"
#include "tests/acs/acs_policy.h"

namespace acsfake {

World& world() {
  static World w;
  return w;
}

// The code is stored as decimal text, so WORK (0x0f) becomes "15". An object already at cv is
// replaced whole, its model and members included.
void add_file(cvid cv, int32_t code) {
  world().objects[cv] = Object{std::to_string(code)};
  world().objects[cv].name = "KV/file/x/1";
}

namespace {

// An unreadable object looks the same as an absent one here, and the callers turn the null into
// their own failure value: nullptr, -1 or 0.
const Object* find(cvid cv) {
  auto it = world().objects.find(cv);
  return it == world().objects.end() || it->second.unreadable ? nullptr : &it->second;
}

const char* opt(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

// Depth of open transactions. It lives outside World, so install() has to zero it separately, or
// the numbers in the log would carry over between tests.
int level = 0;

const acs_host fake = {
    [] { return opt(world().user); },
    [] { return opt(world().role); },
    [] { return world().priv; },
    [] { return world().admin.c_str(); },
    [](int32_t c) { world().ceilings.push_back(c); },
    [](cvid cv) -> const char* {
      ++world().status_reads;
      const Object* o = find(cv);
      return o ? o->status.c_str() : nullptr;
    },
    [](cvid cv) -> const char* {
      const Object* o = find(cv);
      return o ? o->owner.c_str() : nullptr;
    },
    [](cvid cv, int part) -> const char* {
      const Object* o = find(cv);
      return o ? o->parts[part].c_str() : nullptr;
    },
    [](cvid cv) {
      const Object* o = find(cv);
      return o ? o->is_asm : -1;
    },
    [](cvid cv, char* buf, size_t size) {
      // The hook runs ahead of find(), so an object it changes or removes is seen in its new
      // state.
      if (world().on_objectname) world().on_objectname(cv);
      const Object* o = find(cv);
      if (!o || o->name.empty()) return 0;
      snprintf(buf, size, "%s", o->name.c_str());
      return 1;
    },
    [](cvid cv) {
      const Object* o = find(cv);
      return o ? o->model : -1;
    },
    [](mtxid pool, cvid cv) -> cvid* {
      const Object* o = find(cv);
      if (!o) return nullptr;
      // The extra slot holds the closing 0. An object without members thus yields a list of just
      // 0, distinct from the null for no object.
      auto* list = static_cast<cvid*>(mtx_alloc(pool, sizeof(cvid) * (o->members.size() + 1)));
      for (size_t i = 0; i < o->members.size(); ++i) list[i] = o->members[i];
      list[o->members.size()] = 0;
      return list;
    },
    [](cvid cv, const char* text) {
      world().log.push_back("store " + std::to_string(cv) + " " + text);
      // Searches the map directly, so an unreadable object can still be stored to. The log line
      // above is written even when the store fails.
      auto it = world().objects.find(cv);
      if (it == world().objects.end()) return 0;
      it->second.status = text;
      return 1;
    },
    [] {
      world().log.push_back("start " + std::to_string(++level));
      return level;
    },
    [](int l) {
      world().log.push_back("commit " + std::to_string(l));
      --level;
      return 1;
    },
    [](int l) {
      world().log.push_back("cancel " + std::to_string(l));
      --level;
      return 1;
    },
    [](cvid cv, const char* name) {
      if (cv != acspolicy::ADMIN_CV) return -1;
      auto it = world().admin_attrs.find(name);
      return it == world().admin_attrs.end() ? 0 : it->second;
    },
    [](cvid, const char* attr, const char* func, const acs_call* call, int with_success, dval* result) {
      if (strcmp(attr, func) != 0 || !world().code) return 0;
      return world().code(attr, call, with_success, result);
    },
};

}  // namespace

const acs_host& host() { return fake; }

void install() {
  world() = World{};
  level = 0;
  acs_set_host(&fake);
  acs_reset_all();
}

int load_tables() {
  const char* names[] = {"work", "frozen", "private", "readonly", "done", "any", nullptr};
  int32_t codes[] = {WORK, FROZEN, PRIVATE, READONLY, DONE, ACS_ANY_STATUS};
  const char* tnames[] = {"freeze", "lock", "thaw", "finish", "lose", nullptr};
  int32_t from[] = {WORK, WORK, FROZEN, WORK, WORK};
  int32_t to[] = {FROZEN, READONLY, WORK, DONE, 99};
  return acs_init_access(const_cast<char**>(names), codes, 6, const_cast<char**>(tnames), from, to, 5);
}

int load_policy(const std::map<std::string, std::string>& tables) {
  if (!load_tables()) return 0;
  acspolicy::start();
  acspolicy::attrs()["role_definitions"] = acspolicy::Attr{
      acspolicy::Attr::text,
      "dev PRIVILEGE_TRADITIONAL_DEVELOPER PRIVILEGE_TRADITIONAL_WRITER\n"
      "build PRIVILEGE_TRADITIONAL_BUILD_MGR PRIVILEGE_TRADITIONAL_TESTER\n"};
  // Written after the default roles, so a "role_definitions" entry in tables replaces them.
  for (auto& [name, text] : tables) acspolicy::attrs()[name] = acspolicy::Attr{acspolicy::Attr::text, text};
  int ok = acs_init_secur(acspolicy::ADMIN_CV);
  acs_enable(1);
  return ok;
}

}  // namespace acsfake
