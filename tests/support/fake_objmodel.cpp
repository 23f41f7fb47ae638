// The in-memory object model of the interpreter's tests.
#include "tests/support/fake_objmodel.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>

#include "emi/emi.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "kiv/dval.h"

namespace fakeom {
namespace {

// A stored value: a string's text or a scalar's word.
struct Val {
  // While set is false there is no value at all, and the other fields mean nothing; a void value
  // is stored this way too.
  bool set = false;
  int bt = BT_VOID;
  int32_t ival = 0;
  std::string text;
};

// An attribute exists as soon as it is in its owner's list, even when val is unset. Functions that
// read a value therefore test val.set as well, whereas existence checks look at the name alone.
struct Attr {
  std::string name;
  Val val;
  int32_t mod_time = 0;
};

// A component version; its id is the key in Model::cvs. The defaults 10 and 11 are the ids that
// build gives to the type "file" and the model "std", so a new object belongs to both unless told
// otherwise. preds holds direct predecessors; successors are not stored but searched for.
struct Cv {
  std::string sub, type, name, ver;
  cvid type_cv = 10, model = 11;
  std::vector<Attr> attrs;
  std::vector<cvid> preds;
  std::string status;
  Val ui;
  int32_t wa = 0, sync = 0;
};

// A bind site, linked to its owner's other sites through next: a positive id is the following
// site, and -1 or 0 ends the list. What it holds depends on the project, so bound and times are
// keyed by project; the two maps are filled independently of each other.
struct Bs {
  cvid owner = 0, type = 10;
  std::string tag, desc;
  bsid next = 0;
  std::map<cvid, cvid> bound;                    // project -> child
  std::map<cvid, std::array<int32_t, 3>> times;  // project -> bind, sync, wa
  Val ui;
};

// A named, directed relation; Model::rels keeps them in the order they were made, and lookups take
// the first match.
struct Rel {
  cvid from;
  std::string name;
  cvid to;
  int32_t ctime;
};

// The whole state of the fake, including the call log and the names made to fail, so that
// assigning a new Model resets all of it at once. traversals and trav_pos run in parallel, one
// entry per slot. New ids start at 20 and 200, above the fixed ones that build hands out.
struct Model {
  std::map<cvid, Cv> cvs;
  std::map<bsid, Bs> bss;
  std::vector<Rel> rels;
  std::vector<std::vector<cvid>> traversals;
  std::vector<size_t> trav_pos;
  cvid next_cv = 20;
  bsid next_bs = 200;
  std::set<std::string> failing;
  std::vector<std::string> log;
};

// The single instance that all the fakes read and change; there is no locking, so calls must come
// from one thread at a time.
Model g;

// --- Log ------------------------------------------------------------------------
std::string txt(int32_t v) { return std::to_string(v); }
std::string txt(const char* s) { return s ? s : "null"; }
// A list is logged in brackets: "a" and "b" give [a,b]. A null list and an empty one both give [].
std::string txt(char** l) {
  std::string out = "[";
  for (int i = 0; l && l[i]; i++) out += (i ? "," : "") + std::string(l[i]);
  return out + "]";
}
// A string cell that is set is logged as its text. Other cells show type and word, so an integer
// 42 appears as "bt", the number of BT_INTEGER, then ":42".
std::string txt(const dval* c) {
  if (!c) return "null";
  if (dval_get_gnrcbt(c) == BT_STRING && dval_is_set(c)) return dstr_getstr(c);
  return "bt" + std::to_string(dval_get_gnrcbt(c)) + ":" + std::to_string(dval_get_ival(c));
}

// Adds one line to the log: the function name with its arguments in parentheses, separated by
// commas. The fold runs left to right and i is zero for the first argument alone, so f_create on a
// new file in model 11 gives a line like cvm_create(sys,file,x.c,1,11).
template <class... A>
void note(const char* fn, const A&... a) {
  std::string line = std::string(fn) + "(";
  int i = 0;
  ((line += (i++ ? "," : "") + txt(a)), ...);
  g.log.push_back(line + ")");
}

// Logs the call; true (after the failure message) when it is to fail.
template <class... A>
bool call(const char* fn, const A&... a) {
  // Logged before the failure test, so a call made to fail still shows up in the log.
  note(fn, a...);
  // The entry "*" makes every function that goes through call fail, whatever its name.
  if (g.failing.count(fn) || g.failing.count("*")) {
    EMI_PUSH(2, 4301, std::string("fake ") + fn + " failed");
    return true;
  }
  return false;
}

// --- Lookups and values ------------------------------------------------------------
Cv* find_cv(cvid id) {
  // Null for an unknown id. The pointer stays good while other objects are added, because a
  // std::map does not move its elements; erasing this object ends it.
  auto it = g.cvs.find(id);
  return it == g.cvs.end() ? nullptr : &it->second;
}
Bs* find_bs(bsid id) {
  auto it = g.bss.find(id);
  return it == g.bss.end() ? nullptr : &it->second;
}
// Null when the object, the name or the attribute is missing. The pointer leads into a vector, so
// adding or deleting an attribute of the same object may invalidate it.
Attr* find_attr(cvid cv, const char* name) {
  Cv* c = find_cv(cv);
  if (!c || !name) return nullptr;
  for (Attr& a : c->attrs)
    if (a.name == name) return &a;
  return nullptr;
}
// All four parts must match exactly; 0 means no such object, as real ids start at 1.
cvid find_name(const char* s, const char* t, const char* n, const char* v) {
  for (auto& [id, c] : g.cvs)
    if (c.sub == s && c.type == t && c.name == n && c.ver == v) return id;
  return 0;
}
std::string fullname_of(const Cv& c) { return c.sub + "/" + c.type + "/" + c.name + "/" + c.ver; }

// A null or unset cell gives an unset Val, so storing such a cell clears the earlier value. A
// string is copied into the Val and does not depend on the cell's pool afterwards.
Val from_cell(const dval* c) {
  Val v;
  if (!c || !dval_is_set(c)) return v;
  v.set = true;
  v.bt = dval_get_gnrcbt(c);
  if (v.bt == BT_STRING)
    v.text = dstr_getstr(c);
  else
    v.ival = dval_get_ival(c);
  return v;
}

// The pool of a result cell when the manager is given none.
mtxid pool_of(mtxid pool, const dval* res) { return pool != MTXID_BAD ? pool : dval_get_uval(res); }

// Writes a stored value into a result cell and returns 1, or the string maker's result. An unset
// value is no failure here: it becomes a void cell marked generic. Callers that want a missing
// value to fail must test v.set first, as attr_value does.
int fill(mtxid pool, dval* res, const Val& v) {
  if (!v.set) {
    dval_set(res, BT_VOID, INIT, MTXID_BAD, 0);
    dval_set_generic(res, 1);
    return 1;
  }
  if (v.bt == BT_STRING)
    return dstr_make_value(pool_of(pool, res), res, v.text.c_str(), int32_t(v.text.size()));
  dval_set(res, v.bt, INIT, MTXID_BAD, v.ival);
  return 1;
}
int fill_text(mtxid pool, dval* res, const std::string& s) {
  Val v;
  v.set = true;
  v.bt = BT_STRING;
  v.text = s;
  return fill(pool, res, v);
}
int fill_time(dval* res, int32_t t) {
  dval_set(res, BT_TIME, INIT, MTXID_BAD, t);
  return 1;
}

// Copies ids into the pool with a closing 0, so {2, 3} becomes 2, 3, 0. An empty vector still
// gives an array holding just the 0; null is left to mean failure. Bind-site ids go through here
// as well, since bsid and cvid are the same type.
cvid* ids(mtxid pool, const std::vector<cvid>& v) {
  auto* out = static_cast<cvid*>(mtx_alloc(pool, (v.size() + 1) * sizeof(cvid)));
  if (!out) return nullptr;
  for (size_t i = 0; i < v.size(); i++) out[i] = v[i];
  out[v.size()] = 0;
  return out;
}
// Array and strings both come from the pool, so the caller frees nothing singly; the array ends
// with a null pointer.
char** texts(mtxid pool, const std::vector<std::string>& v) {
  auto* out = static_cast<char**>(mtx_alloc(pool, (v.size() + 1) * sizeof(char*)));
  if (!out) return nullptr;
  for (size_t i = 0; i < v.size(); i++)
    out[i] = static_cast<char*>(mtx_copy(pool, v[i].c_str(), v[i].size() + 1));
  out[v.size()] = nullptr;
  return out;
}

// Bind sites of an owner in list order.
std::vector<bsid> owner_bsites(cvid owner) {
  // Finds the head first, then follows next. The head is the site that no other site of the owner
  // points at: with 100 leading to 101 and 101 to -1, nexts is {101}, so 100 is the head and the
  // result is 100, 101. An owner without sites gives an empty list.
  std::vector<bsid> out;
  std::set<bsid> nexts;
  for (auto& [id, b] : g.bss)
    if (b.owner == owner && b.next > 0) nexts.insert(b.next);
  bsid head = 0;
  for (auto& [id, b] : g.bss)
    if (b.owner == owner && !nexts.count(id)) head = id;
  // The size limit ends the walk even when the next ids have been set into a ring.
  for (bsid b = head; b > 0 && out.size() < g.bss.size(); b = find_bs(b) ? find_bs(b)->next : 0)
    out.push_back(b);
  return out;
}

// No real pattern matching: "*" on its own matches anything, and other text has to be equal.
bool glob(const std::string& pat, const std::string& s) { return pat == "*" || pat == s; }

// Replaces the whole state with a small fixed world. Project 1 holds a.c (2) through site 100 and
// b.c (3) through site 101; version 4 of a.c descends from 2; 10, 11 and 12 are a type, a model
// and a base type. Tests rely on these ids and values, so changes here show up in their
// expectations.
void build() {
  g = Model();
  auto add = [](cvid id, const char* s, const char* t, const char* n, const char* v) -> Cv& {
    Cv& c = g.cvs[id];
    c.sub = s, c.type = t, c.name = n, c.ver = v;
    return c;
  };
  add(1, "sys", "project", "proj", "1.0");
  // The reference stays usable through the later add calls, because inserting into a std::map
  // leaves its elements in place.
  Cv& a = add(2, "sys", "file", "a.c", "1");
  auto attr = [](Cv& c, const char* name, Val v, int32_t t) { c.attrs.push_back({name, v, t}); };
  Val owner;
  owner.set = true, owner.bt = BT_STRING, owner.text = "alice";
  Val size;
  size.set = true, size.bt = BT_INTEGER, size.ival = 42;
  attr(a, "owner", owner, 1000);
  attr(a, "size", size, 1001);
  // Two attributes that exist without a value, for the paths where existence and value differ.
  attr(a, "empty", Val(), 1002);
  attr(a, "deps", Val(), 1003);
  a.ui.set = true, a.ui.bt = BT_INTEGER, a.ui.ival = 7;
  add(3, "sys", "file", "b.c", "1");
  add(4, "sys", "file", "a.c", "2").preds.push_back(2);
  // The type's own type is 12, which is what f_super_type finds for a file: from 2 to 10, then to
  // 12.
  add(10, "sys", "type", "file", "1").type_cv = 12;
  add(11, "sys", "model", "std", "1").type_cv = 0;
  add(12, "sys", "type", "base", "1").type_cv = 0;
  Bs& b0 = g.bss[100];
  b0.owner = 1, b0.tag = "a", b0.desc = "src a", b0.next = 101, b0.bound[1] = 2;
  // Bind, sync and work-area slots in that order. Site 101 gets no times, so reading one there
  // returns 0.
  b0.times[1] = {100, 200, 300};
  Bs& b1 = g.bss[101];
  b1.owner = 1, b1.tag = "b", b1.desc = "src b", b1.next = -1, b1.bound[1] = 3;
  g.rels.push_back({2, "depends", 3, 500});
}

// Changes an object found (null: not found); nonzero when it was found.
template <class O, class F>
int update(O* o, F change) {
  // Callers pass null for a call made to fail as well, so both cases end in 0 without touching
  // anything.
  if (o) change(*o);
  return o != nullptr;
}

// --- Component-version manager ---------------------------------------------------------
cvid f_identify(const char* s, const char* t, const char* n, const char* v) {
  // Three outcomes: -1 when the call is made to fail, 0 when nothing has that name, otherwise the
  // id.
  if (call("cvm_identify", s, t, n, v)) return -1;
  return find_name(s, t, n, v);
}
cvid f_identify_fullname(const char* full) {
  if (call("cvm_identify_fullname", full)) return -1;
  for (auto& [id, c] : g.cvs)
    if (fullname_of(c) == full) return id;
  return 0;
}
// Shared by creation and derivation, and not logged itself. A name already in use pushes an error
// and gives -1, without using up an id. The type id keeps its default of 10 whatever t says; t is
// stored as text.
cvid make_cv(const char* s, const char* t, const char* n, const char* v, cvid model) {
  if (find_name(s, t, n, v)) {
    EMI_PUSH(2, 4301, "fake: component version exists");
    return -1;
  }
  cvid id = g.next_cv++;
  Cv& c = g.cvs[id];
  c.sub = s, c.type = t, c.name = n, c.ver = v, c.model = model;
  return id;
}
cvid f_create(const char* s, const char* t, const char* n, const char* v, cvid model) {
  if (call("cvm_create", s, t, n, v, model)) return -1;
  return make_cv(s, t, n, v, model);
}
cvid f_dflt_create(const char* s, const char* t, const char* n, const char* v, cvid model) {
  if (call("cvm_dflt_create", s, t, n, v, model)) return -1;
  return make_cv(s, t, n, v, model);
}
// The new version takes over the source's model and records the source as its predecessor;
// attributes, status and bindings are not carried over. An unknown source gives -1 without an
// error message.
cvid derive(cvid src, const char* s, const char* t, const char* n, const char* v) {
  Cv* from = find_cv(src);
  if (!from) return -1;
  cvid id = make_cv(s, t, n, v, from->model);
  // A duplicate name gives -1, and indexing the map with that would create a stray object.
  if (id > 0) g.cvs[id].preds.push_back(src);
  return id;
}
cvid f_derive(cvid src, cvid proj, const char* s, const char* t, const char* n, const char* v,
              int flag) {
  if (call("cvm_derive", src, proj, s, t, n, v, flag)) return -1;
  return derive(src, s, t, n, v);
}
cvid f_dflt_derive(cvid src, cvid proj, const char* s, const char* t, const char* n, const char* v,
                   int flag) {
  if (call("cvm_dflt_derive", src, proj, s, t, n, v, flag)) return -1;
  return derive(src, s, t, n, v);
}
// erase returns the number removed, so the result is 1 for a known object and 0 otherwise. Bind
// sites, relations and predecessor lists that mention the id are left as they are.
int f_delete(cvid cv) { return call("cvm_delete", cv) ? 0 : int(g.cvs.erase(cv)); }
int f_dflt_delete(cvid cv) { return call("cvm_dflt_delete", cv) ? 0 : int(g.cvs.erase(cv)); }
int f_exists(cvid cv) { return call("cvm_exists", cv) ? 0 : find_cv(cv) != nullptr; }
// The text lives in a buffer of the calling thread and is overwritten by the next successful call
// there, so a caller that needs two names must copy the first.
const char* f_fullname(cvid cv) {
  thread_local std::string buf;
  if (call("cvm_fullname", cv)) return nullptr;
  Cv* c = find_cv(cv);
  if (!c) return nullptr;
  buf = fullname_of(*c);
  return buf.c_str();
}
// Common to the four name functions. For object 2 the display form is "a.c 1" and the full form
// "sys/file/a.c/1". No pool is passed on, so fill takes the one recorded in the result cell.
int name_of(const char* fn, cvid cv, dval* res, bool display) {
  if (call(fn, cv)) return 0;
  Cv* c = find_cv(cv);
  if (!c) return 0;
  return fill_text(MTXID_BAD, res, display ? c->name + " " + c->ver : fullname_of(*c));
}
int f_objectname(cvid cv, dval* r) { return name_of("cvm_objectname", cv, r, false); }
int f_dflt_objectname(cvid cv, dval* r) { return name_of("cvm_dflt_objectname", cv, r, false); }
int f_displayname(cvid cv, dval* r) { return name_of("cvm_displayname", cv, r, true); }
// Unlike f_displayname this gives the full four-part form, so a result shows which of the two
// entries was called.
int f_dflt_displayname(cvid cv, dval* r) { return name_of("cvm_dflt_displayname", cv, r, false); }
cvid f_type_cv(cvid cv) {
  // The call is logged first, and a forced failure is turned into "not found", so both lead to -1.
  // Many of the fakes below use this form.
  Cv* c = call("cvm_type_cv", cv) ? nullptr : find_cv(cv);
  return c ? c->type_cv : -1;
}
// The root of any known object is project 1; the bindings are not looked at.
cvid f_asm_root(cvid cv) { return call("cvm_asm_root", cv) || !find_cv(cv) ? -1 : 1; }
cvid f_model(cvid cv) {
  Cv* c = call("cvm_model", cv) ? nullptr : find_cv(cv);
  return c ? c->model : -1;
}
// Goes two steps up: the object's type, then that type's type. For 2 this gives 12, for 10 it
// gives 0 because base has no type, and for 12 it gives -1 because there is no object 0.
cvid f_super_type(cvid cv) {
  Cv* c = call("cvm_super_type", cv) ? nullptr : find_cv(cv);
  Cv* t = c ? find_cv(c->type_cv) : nullptr;
  return t ? t->type_cv : -1;
}
// The folder is compared with the object's type text: "type" and "file" find 10. cv goes into the
// log but does not narrow the search, and the lowest id wins as the map is sorted.
cvid f_type_by_name(cvid cv, const char* folder, const char* name) {
  if (call("cvm_type_by_name", cv, folder, name)) return -1;
  for (auto& [id, c] : g.cvs)
    if (c.type == folder && c.name == name) return id;
  EMI_PUSH(2, 4301, "fake: no such type");
  return -1;
}
// Follows the owner's list order, not id order, and skips sites that hold nothing in this project.
// For owner 1 in project 1 the result is 2, 3.
std::vector<cvid> children_of(cvid cv, cvid proj) {
  std::vector<cvid> out;
  for (bsid b : owner_bsites(cv)) {
    auto it = g.bss[b].bound.find(proj);
    if (it != g.bss[b].bound.end()) out.push_back(it->second);
  }
  return out;
}
cvid* f_children(mtxid pool, cvid cv, cvid proj) {
  return call("cvm_children", cv, proj) ? nullptr : ids(pool, children_of(cv, proj));
}
// The reverse of f_children: it looks through all bind sites in id order. An owner that holds cv
// at two sites is listed twice.
cvid* f_parents(mtxid pool, cvid cv, cvid proj) {
  if (call("cvm_parents", cv, proj)) return nullptr;
  std::vector<cvid> out;
  for (auto& [id, b] : g.bss) {
    auto it = b.bound.find(proj);
    if (it != b.bound.end() && it->second == cv) out.push_back(b.owner);
  }
  return ids(pool, out);
}
// Gives the sites themselves, in list order, where f_children gives what they hold.
bsid* f_bound_bsites(mtxid pool, cvid cv, cvid proj) {
  if (call("cvm_bound_bsites", cv, proj)) return nullptr;
  std::vector<cvid> out;
  for (bsid b : owner_bsites(cv))
    if (g.bss[b].bound.count(proj)) out.push_back(b);
  return ids(pool, out);
}
// A fixed answer: project 1 has no parent and any other id has 1, even an id that does not exist.
cvid* f_asm_parents(mtxid pool, cvid cv) {
  if (call("cvm_asm_parents", cv)) return nullptr;
  return ids(pool, cv == 1 ? std::vector<cvid>{} : std::vector<cvid>{1});
}
// Also fixed: the members are those that build makes and do not follow later bindings.
cvid* f_asm_members(mtxid pool, cvid cv) {
  if (call("cvm_asm_members", cv)) return nullptr;
  return ids(pool, cv == 1 ? std::vector<cvid>{1, 2, 3} : std::vector<cvid>{});
}
// Computed from the bindings in project 1, so unlike the two above it does reflect changes.
cvid* f_asm_children(mtxid pool, cvid cv) {
  return call("cvm_asm_children", cv) ? nullptr : ids(pool, children_of(cv, 1));
}
// Id order, whereas f_ordered_bsites follows the next links. The two differ once a site is
// inserted in front of an older one.
bsid* f_binding_sites(mtxid pool, cvid cv) {
  if (call("cvm_binding_sites", cv)) return nullptr;
  std::vector<bsid> out;
  for (auto& [id, b] : g.bss)
    if (b.owner == cv) out.push_back(id);
  return ids(pool, out);
}
bsid* f_ordered_bsites(mtxid pool, cvid cv) {
  return call("cvm_ordered_bsites", cv) ? nullptr : ids(pool, owner_bsites(cv));
}
// Predecessors alone are stored, so successors are found by searching every object's list; an
// object naming cv twice is still returned once.
std::vector<cvid> succs(cvid cv) {
  std::vector<cvid> out;
  for (auto& [id, c] : g.cvs)
    if (std::count(c.preds.begin(), c.preds.end(), cv)) out.push_back(id);
  return out;
}
// Every id reached from cv by step, nearest first, each once.
template <class F>
std::vector<cvid> closure(cvid cv, F step) {
  // out is result and work queue in one. Step 0 expands cv itself, and step i expands out[i - 1],
  // which may append more. For the predecessors of 4, step 0 adds 2, step 1 finds nothing new and
  // the loop ends. Leaving out cv and ids already listed makes it end on cyclic histories too.
  std::vector<cvid> out;
  for (size_t i = 0; i <= out.size(); i++) {
    cvid from = i == 0 ? cv : out[i - 1];
    for (cvid n : step(from))
      if (n != cv && !std::count(out.begin(), out.end(), n)) out.push_back(n);
    if (i == out.size()) break;
  }
  return out;
}
// An unknown id gives an empty list, so f_predecessors returns an array with just the closing 0
// rather than null.
std::vector<cvid> preds_of(cvid cv) {
  Cv* c = find_cv(cv);
  return c ? c->preds : std::vector<cvid>{};
}
cvid* f_predecessors(mtxid pool, cvid cv) {
  return call("cvm_predecessors", cv) ? nullptr : ids(pool, preds_of(cv));
}
cvid* f_successors(mtxid pool, cvid cv) {
  return call("cvm_successors", cv) ? nullptr : ids(pool, succs(cv));
}
cvid* f_all_predecessors(mtxid pool, cvid cv) {
  return call("cvm_all_predecessors", cv) ? nullptr : ids(pool, closure(cv, preds_of));
}
cvid* f_all_successors(mtxid pool, cvid cv) {
  return call("cvm_all_successors", cv) ? nullptr : ids(pool, closure(cv, succs));
}
// As in f_type_by_name, the folder name is matched against the type text and cv is merely logged.
cvid* f_model_types(mtxid pool, cvid cv, const char* list) {
  if (call("cvm_model_types", cv, list)) return nullptr;
  std::vector<cvid> out;
  for (auto& [id, c] : g.cvs)
    if (c.type == list) out.push_back(id);
  return ids(pool, out);
}
bsid* f_tagged_bsites(mtxid pool, cvid cv, const char* tag) {
  if (call("cvm_tagged_bsites", cv, tag)) return nullptr;
  std::vector<bsid> out;
  for (bsid b : owner_bsites(cv))
    if (g.bss[b].tag == tag) out.push_back(b);
  return ids(pool, out);
}
// Answers whether cv comes before other at any distance, by collecting all predecessors of other.
// So (2, 4) gives 1 and (4, 2) gives 0; an object is not its own predecessor.
int f_is_predecessor_of(mtxid, cvid cv, cvid other) {
  if (call("cvm_is_predecessor_of", cv, other)) return 0;
  auto all = closure(other, preds_of);
  return std::count(all.begin(), all.end(), cv) > 0;
}
// Neither checks that other exists nor that it is already listed, so a second call adds it again.
int f_add_predecessor(cvid cv, cvid other) {
  Cv* c = call("cvm_add_predecessor", cv, other) ? nullptr : find_cv(cv);
  return update(c, [&](Cv& o) { o.preds.push_back(other); });
}
// Removes the first entry for other; returns 0 when it was no direct predecessor.
int f_delete_predecessor(cvid cv, cvid other) {
  Cv* c = call("cvm_delete_predecessor", cv, other) ? nullptr : find_cv(cv);
  if (!c) return 0;
  auto it = std::find(c->preds.begin(), c->preds.end(), other);
  if (it == c->preds.end()) return 0;
  c->preds.erase(it);
  return 1;
}
// Takes a snapshot of the matching ids and returns its slot number, starting at 0. A search
// without matches gets a slot too; -1 stands for a forced failure alone. Objects created later do
// not join a running traversal.
int f_traverse(const char* s, const char* t, const char* n, const char* v) {
  if (call("cvm_traverse", s, t, n, v)) return -1;
  std::vector<cvid> found;
  for (auto& [id, c] : g.cvs)
    if (glob(s, c.sub) && glob(t, c.type) && glob(n, c.name) && glob(v, c.ver)) found.push_back(id);
  g.traversals.push_back(found);
  g.trav_pos.push_back(0);
  return int(g.traversals.size() - 1);
}
// Returns the ids one by one, then 0 for as long as it is asked; an unknown slot gives 0 as well.
// It logs with note instead of call, so it cannot be made to fail. A traversal of type "file" with
// "*" elsewhere gives 2, 3, 4, 0.
cvid f_traverse_next(int slot) {
  note("cvm_traverse_next", slot);
  if (slot < 0 || size_t(slot) >= g.traversals.size()) return 0;
  size_t& pos = g.trav_pos[size_t(slot)];
  return pos < g.traversals[size_t(slot)].size() ? g.traversals[size_t(slot)][pos++] : 0;
}
// The stored user-interface value of a component version or bind site.
template <class O>
int get_ui(O* o, mtxid pool, dval* res) {
  // An object without a stored value succeeds with a void cell; 0 means the object is missing or
  // the call was made to fail.
  return o ? fill(pool, res, o->ui) : 0;
}
template <class O>
int set_ui(O* o, const dval* v) {
  // An unset or null cell clears the stored value, because from_cell turns it into an unset one.
  return update(o, [&](O& x) { x.ui = from_cell(v); });
}
int f_ui_info(mtxid pool, cvid cv, dval* res) {
  return get_ui(call("cvm_ui_info", cv) ? nullptr : find_cv(cv), pool, res);
}
int f_set_ui_info(cvid cv, const dval* v) {
  return set_ui(call("cvm_set_ui_info", cv, v) ? nullptr : find_cv(cv), v);
}
int f_dflt_set_status(cvid cv, const char* status) {
  Cv* c = call("cvm_dflt_set_status", cv, status) ? nullptr : find_cv(cv);
  return update(c, [&](Cv& o) { o.status = status; });
}
// Copies nothing; success means that both objects exist.
int f_copy_parts(cvid cv, cvid target, int flags) {
  return !call("cvm_copy_parts", cv, target, flags) && find_cv(cv) && find_cv(target);
}
// Both ends must exist. Relations made here carry the fixed creation time 600, which sets them
// apart from the 500 in build, and the same relation can be added twice.
int relate(const char* fn, cvid cv, const char* rel, cvid other) {
  if (call(fn, cv, rel, other) || !find_cv(cv) || !find_cv(other)) return 0;
  g.rels.push_back({cv, rel, other, 600});
  return 1;
}
// Removes the first relation that matches in all three parts and returns at once, since erase has
// made the iterator unusable. 0 when there is none.
int unrelate(const char* fn, cvid cv, const char* rel, cvid other) {
  if (call(fn, cv, rel, other)) return 0;
  for (auto it = g.rels.begin(); it != g.rels.end(); ++it)
    if (it->from == cv && it->name == rel && it->to == other) {
      g.rels.erase(it);
      return 1;
    }
  return 0;
}
int f_relate(cvid cv, const char* r, cvid o) { return relate("cvm_relate", cv, r, o); }
int f_unrelate(cvid cv, const char* r, cvid o) { return unrelate("cvm_unrelate", cv, r, o); }
int f_dflt_relate(cvid cv, const char* r, cvid o) { return relate("cvm_dflt_relate", cv, r, o); }
int f_dflt_unrelate(cvid cv, const char* r, cvid o) {
  return unrelate("cvm_dflt_unrelate", cv, r, o);
}
int f_relate_nomodtime(cvid cv, const char* r, cvid o) {
  return relate("cvm_relate_nomodtime", cv, r, o);
}
int f_unrelate_nomodtime(cvid cv, const char* r, cvid o) {
  return unrelate("cvm_unrelate_nomodtime", cv, r, o);
}
// A nonzero dir follows the relation from cv to its targets, zero goes back to the sources. With
// build's data, 2 with dir 1 gives 3, and 3 with dir 0 gives 2.
cvid* f_related_cvs(cvid cv, const char* rel, int dir, mtxid pool) {
  if (call("cvm_related_cvs", cv, rel, dir)) return nullptr;
  std::vector<cvid> out;
  for (const Rel& r : g.rels)
    if (r.name == rel && (dir ? r.from == cv : r.to == cv)) out.push_back(dir ? r.to : r.from);
  return ids(pool, out);
}
// The names of outgoing relations, each once, in the order they first appear.
char** f_relationships(cvid cv, mtxid pool) {
  if (call("cvm_relationships", cv)) return nullptr;
  std::vector<std::string> out;
  for (const Rel& r : g.rels)
    if (r.from == cv && !std::count(out.begin(), out.end(), r.name)) out.push_back(r.name);
  return texts(pool, out);
}
Rel* find_rel(cvid cv, const char* rel, cvid other) {
  for (Rel& r : g.rels)
    if (r.from == cv && r.name == rel && r.to == other) return &r;
  return nullptr;
}
int f_relation_create_time(cvid cv, const char* rel, cvid other, dval* res) {
  Rel* r = call("cvm_relation_create_time", cv, rel, other) ? nullptr : find_rel(cv, rel, other);
  return r ? fill_time(res, r->ctime) : 0;
}
// Changes the first matching relation; it does not create a missing one.
int f_set_relation_create_time(cvid cv, const char* rel, cvid other, int32_t t) {
  Rel* r =
      call("cvm_set_relation_create_time", cv, rel, other, t) ? nullptr : find_rel(cv, rel, other);
  return update(r, [&](Rel& o) { o.ctime = t; });
}
int f_set_wa_times(cvid cv, int32_t t) {
  return update(call("cvm_set_wa_times", cv, t) ? nullptr : find_cv(cv),
                [&](auto& o) { o.wa = t; });
}
int f_set_sync_times(cvid cv, int32_t t) {
  return update(call("cvm_set_sync_times", cv, t) ? nullptr : find_cv(cv),
                [&](auto& o) { o.sync = t; });
}
// The values as an array of generics, read back from their value texts (an
// unknown or empty attribute gives a void element).
int f_attribute_values(mtxid pool, cvid cv, int flag, char** names, dval* res) {
  if (call("cvm_attribute_values", cv, flag, names)) return 0;
  // Element i belongs to names[i], so a missing value has to leave a null in its place instead of
  // being skipped.
  std::vector<const char*> vals;
  for (int i = 0; names && names[i]; i++) {
    Attr* a = find_attr(cv, names[i]);
    if (!a || !a->val.set) {
      vals.push_back(nullptr);
      continue;
    }
    dval c;
    // The cell is a local without contents, so it is zeroed and given a type before fill writes to
    // it.
    memset(static_cast<void*>(&c), 0, sizeof c);
    dval_set(&c, BT_STRING, 0, pool, 0);
    fill(pool, &c, a->val);
    dstr* t = dutl_dval2asc(pool, nullptr, &c);
    if (!t) return 0;
    vals.push_back(dstr_text(t));
  }
  // The count is passed along because null entries stand for void elements and cannot end the
  // list.
  return dutl_strary2generic(pool, vals.data(), int32_t(vals.size()), res);
}

char** f_legal_states(cvid cv, mtxid pool) {
  // The same two states for any id, known or not.
  return call("acs_legal_states", cv) ? nullptr : texts(pool, {"approved", "rejected"});
}

// --- Attribute manager ------------------------------------------------------------------
int f_attr_exists(cvid cv, const char* n, int inh) {
  // inh is logged, but inheritance is not modelled: just the object's own attributes count.
  return !call("ama_attr_exists", cv, n, inh) && find_attr(cv, n);
}
// Returns 0 both for a missing attribute and for one without a value, such as "empty" on object 2;
// f_attr_exists tells the two apart.
int attr_value(const char* fn, cvid cv, const char* n, mtxid pool, dval* res) {
  Attr* a = call(fn, cv, n) ? nullptr : find_attr(cv, n);
  return a && a->val.set ? fill(pool, res, a->val) : 0;
}
int f_attr_value(cvid cv, const char* n, mtxid p, int, int, dval* r) {
  return attr_value("ama_attr_value", cv, n, p, r);
}
int f_dflt_attr_value(cvid cv, const char* n, mtxid p, int, int, dval* r) {
  return attr_value("amd_dflt_attr_value", cv, n, p, r);
}
// Changes an existing attribute and does not create one. The modification time stays as it was, so
// a test has to set it separately.
int set_value(const char* fn, cvid cv, const char* n, const dval* v) {
  return update(call(fn, cv, n, v) ? nullptr : find_attr(cv, n),
                [&](Attr& o) { o.val = from_cell(v); });
}
int f_attr_set_value(cvid cv, const char* n, mtxid, const dval* v, const void*) {
  return set_value("ama_attr_set_value", cv, n, v);
}
int f_dflt_attr_set_value(cvid cv, const char* n, mtxid, const dval* v, const void*) {
  return set_value("amd_dflt_attr_set_value", cv, n, v);
}
// Refuses a name already in use. A null cell makes an attribute without a value, which is how the
// plain create functions use it; new attributes get the fixed time 700. The type id passed to the
// callers is logged and not stored.
int create_attr(cvid cv, const char* n, const dval* v) {
  Cv* c = find_cv(cv);
  if (!c || find_attr(cv, n)) return 0;
  c->attrs.push_back({n, from_cell(v), 700});
  return 1;
}
int f_attr_create(cvid cv, const char* n, mtxid, cvid t) {
  return !call("ama_attr_create", cv, n, t) && create_attr(cv, n, nullptr);
}
int f_dflt_attr_create(cvid cv, const char* n, mtxid, cvid t) {
  return !call("amd_dflt_attr_create", cv, n, t) && create_attr(cv, n, nullptr);
}
int f_attr_create_setval(cvid cv, const char* n, mtxid, cvid t, const dval* v) {
  return !call("ama_attr_create_setval", cv, n, t, v) && create_attr(cv, n, v);
}
int f_dflt_attr_create_setval(cvid cv, const char* n, mtxid, cvid t, const dval* v) {
  return !call("amd_dflt_attr_create_setval", cv, n, t, v) && create_attr(cv, n, v);
}
// Returns 1 when the attribute was there, and 0 for a missing object, a missing attribute or a
// forced failure.
int delete_attr(const char* fn, cvid cv, const char* n) {
  Cv* c = call(fn, cv, n) ? nullptr : find_cv(cv);
  if (!c) return 0;
  auto it =
      std::find_if(c->attrs.begin(), c->attrs.end(), [&](const Attr& a) { return a.name == n; });
  if (it == c->attrs.end()) return 0;
  c->attrs.erase(it);
  return 1;
}
int f_attr_delete(cvid cv, const char* n, mtxid) { return delete_attr("ama_attr_delete", cv, n); }
int f_dflt_attr_delete(cvid cv, const char* n) {
  return delete_attr("amd_dflt_attr_delete", cv, n);
}
// Nothing is edited: the result says whether the attribute exists.
int f_attr_edit(cvid cv, const char* n, int f, mtxid) {
  return !call("ama_attr_edit", cv, n, f) && find_attr(cv, n);
}
int f_dflt_attr_edit(cvid cv, const char* n, int f, mtxid) {
  return !call("amd_dflt_attr_edit", cv, n, f) && find_attr(cv, n);
}
int f_attr_edit_type(cvid cv, const char* n) {
  Attr* a = call("ama_attr_edit_type", cv, n) ? nullptr : find_attr(cv, n);
  // 3 for a string and 1 for anything else, which includes an attribute without a value; 0 when
  // there is no such attribute.
  return a ? (a->val.bt == BT_STRING ? 3 : 1) : 0;
}
cvid f_attr_type_cv(cvid cv, const char* n, int one) {
  // Any existing attribute has type 12. A missing one pushes an error and gives -1, where most
  // attribute functions just return 0.
  if (call("ama_attr_type_cv", cv, n, one)) return -1;
  if (find_attr(cv, n)) return 12;
  EMI_PUSH(2, 4301, "fake: no such attribute");
  return -1;
}
cvid f_attr_owner(cvid cv, const char* n) {
  if (call("ama_attr_owner", cv, n)) return 0;
  // The owner is the object itself, as nothing is inherited.
  return find_attr(cv, n) ? cv : 0;
}
// The "code" of an integer attribute gives its value plus one.
int f_attr_eval(cvid cv, const char* n, mtxid, const dval* args, dval* res) {
  Attr* a = call("ama_attr_eval", cv, n, args) ? nullptr : find_attr(cv, n);
  if (!a || !a->val.set || a->val.bt != BT_INTEGER) return 0;
  // "size" on object 2 holds 42 and evaluates to 43, so a test can tell evaluating from reading.
  // args is logged without influence on the result.
  dval_set(res, BT_INTEGER, INIT, MTXID_BAD, a->val.ival + 1);
  return 1;
}
// Works for attributes without a value too: "empty" on object 2 gives 1002.
int mod_time(const char* fn, cvid cv, const char* n, dval* res) {
  Attr* a = call(fn, cv, n) ? nullptr : find_attr(cv, n);
  return a ? fill_time(res, a->mod_time) : 0;
}
int f_attr_mod_time(cvid cv, const char* n, mtxid, dval* r) {
  return mod_time("ama_attr_mod_time", cv, n, r);
}
int f_dflt_attr_mod_time(cvid cv, const char* n, mtxid, dval* r) {
  return mod_time("amd_dflt_attr_mod_time", cv, n, r);
}
int set_mod_time(const char* fn, cvid cv, const char* n, int32_t t) {
  return update(call(fn, cv, n, t) ? nullptr : find_attr(cv, n), [&](Attr& o) { o.mod_time = t; });
}
int f_attr_set_mod_time(cvid cv, const char* n, int32_t t, mtxid) {
  return set_mod_time("ama_attr_set_mod_time", cv, n, t);
}
int f_dflt_attr_set_mod_time(cvid cv, const char* n, int32_t t) {
  return set_mod_time("amd_dflt_attr_set_mod_time", cv, n, t);
}
// A string is returned as it is and another value as decimal digits, so 42 becomes "42". Missing
// and unset both give 0.
int attr_string(const char* fn, cvid cv, const char* n, mtxid pool, dval* res) {
  Attr* a = call(fn, cv, n) ? nullptr : find_attr(cv, n);
  if (!a || !a->val.set) return 0;
  return fill_text(pool, res, a->val.bt == BT_STRING ? a->val.text : std::to_string(a->val.ival));
}
int f_attr_string(cvid cv, const char* n, mtxid p, const void*, dval* r) {
  return attr_string("ama_attr_string", cv, n, p, r);
}
int f_dflt_attr_string(cvid cv, const char* n, mtxid p, const void*, dval* r) {
  return attr_string("amd_dflt_attr_string", cv, n, p, r);
}
// Files: "T:\files\<cv>\<name>"; the file name of "source" is the name.
int attr_file(const char* fn, cvid cv, const char* n, mtxid pool, dval* res, bool name_only) {
  // The object must exist, but the attribute is not looked up. For object 2, "source" has the file
  // name "a.c", while "notes" would have "notes.txt"; its path would be T:\files\2\notes.
  Cv* c = call(fn, cv, n) ? nullptr : find_cv(cv);
  if (!c) return 0;
  if (name_only)
    return fill_text(pool, res, strcmp(n, "source") == 0 ? c->name : std::string(n) + ".txt");
  return fill_text(pool, res, "T:\\files\\" + std::to_string(cv) + "\\" + n);
}
int f_attr_file(cvid cv, const char* n, mtxid p, dval* r) {
  return attr_file("ama_attr_file", cv, n, p, r, false);
}
int f_dflt_attr_file(cvid cv, const char* n, mtxid p, dval* r) {
  return attr_file("amd_dflt_attr_file", cv, n, p, r, false);
}
int f_attr_file_name(cvid cv, const char* n, mtxid p, dval* r) {
  return attr_file("ama_attr_file_name", cv, n, p, r, true);
}
int f_dflt_attr_file_name(cvid cv, const char* n, mtxid p, dval* r) {
  return attr_file("amd_dflt_attr_file_name", cv, n, p, r, true);
}
int f_attr_delete_file(cvid cv, const char* n, const char* file) {
  return !call("ama_attr_delete_file", cv, n, file) && find_attr(cv, n);
}
// Takes no arguments, so the log line has empty parentheses; it succeeds unless made to fail.
int f_dflt_attr_delete_file() { return call("amd_dflt_attr_delete_file") ? 0 : 1; }
int f_attr_is_dependency(cvid cv, const char* n) {
  // The name decides: "deps" is the one dependency attribute, and it has to exist on the object.
  return !call("ama_attr_is_dependency", cv, n) && strcmp(n, "deps") == 0 && find_attr(cv, n);
}
int f_attr_is_protected(cvid cv, const char* n) {
  // In the same way "owner" is the one protected attribute.
  return !call("ama_attr_is_protected", cv, n) && strcmp(n, "owner") == 0 && find_attr(cv, n);
}
int f_attr_compile(cvid cv, const char* n, int f) {
  return !call("ama_attr_compile", cv, n, f) && find_attr(cv, n);
}
// Fails when the new name is taken, which includes renaming an attribute to its present name.
// Value and modification time stay with the attribute.
int set_name(const char* fn, cvid cv, const char* o, const char* n) {
  Attr* a = call(fn, cv, o, n) ? nullptr : find_attr(cv, o);
  if (!a || find_attr(cv, n)) return 0;
  a->name = n;
  return 1;
}
int f_attr_set_name(cvid cv, const char* o, const char* n, mtxid) {
  return set_name("ama_attr_set_name", cv, o, n);
}
int f_dflt_attr_set_name(cvid cv, const char* o, const char* n) {
  return set_name("amd_dflt_attr_set_name", cv, o, n);
}
// Stops at the first name that the source lacks or the target already has; attributes copied
// before that stay. A copy keeps value and modification time. Copying an object onto itself fails
// at the first name, so push_back never copies from the vector it is growing.
int f_attr_copy(cvid target, char** names, mtxid, cvid cv) {
  if (call("ama_attr_copy", target, names, cv)) return 0;
  Cv* t = find_cv(target);
  if (!t || !find_cv(cv)) return 0;
  for (int i = 0; names && names[i]; i++) {
    Attr* a = find_attr(cv, names[i]);
    if (!a || find_attr(target, names[i])) return 0;
    t->attrs.push_back(*a);
  }
  return 1;
}
// Names in the order of creation, including attributes without a value; null when the object is
// unknown.
char** f_attributes(cvid cv, mtxid pool, int zero, int flag) {
  Cv* c = call("ama_attributes", cv, zero, flag) ? nullptr : find_cv(cv);
  if (!c) return nullptr;
  std::vector<std::string> out;
  for (const Attr& a : c->attrs) out.push_back(a.name);
  return texts(pool, out);
}

// --- Bind-site manager ---------------------------------------------------------------
bsid f_bsm_create(const char* tag, cvid owner, cvid type, const char* desc, bsid next) {
  if (call("bsm_create", tag, owner, type, desc, next)) return -1;
  if (!find_cv(owner)) return -1;
  // Linked in before next, or at the end.
  std::vector<bsid> list = owner_bsites(owner);
  // The owner's list is read before the new site is stored; afterwards the unlinked site would
  // itself look like a head.
  bsid id = g.next_bs++;
  Bs& b = g.bss[id];
  b.owner = owner, b.type = type, b.tag = tag, b.desc = desc;
  // With sites 100 and 101, creating before 101 gives 100, 200, 101: the new site points at 101
  // and 100 is turned to the new one. A next that is not in the list, such as 0, appends. Creating
  // before 100 changes no other site, as the new one becomes the head.
  auto at = std::find(list.begin(), list.end(), next);
  b.next = at == list.end() ? -1 : next;
  if (at != list.begin() && !list.empty()) g.bss[*(at - 1)].next = id;
  return id;
}
// 0 for an owner without sites, -1 for an unknown owner.
bsid f_bsm_last(cvid owner) {
  if (call("bsm_last", owner)) return -1;
  if (!find_cv(owner)) return -1;
  auto list = owner_bsites(owner);
  return list.empty() ? 0 : list.back();
}
bsid f_bsm_previous(bsid bs) {
  Bs* b = call("bsm_previous", bs) ? nullptr : find_bs(bs);
  if (!b) return -1;
  // Sites do not store what precedes them, so the owner's list is rebuilt and searched; the first
  // site gives 0.
  auto list = owner_bsites(b->owner);
  auto at = std::find(list.begin(), list.end(), bs);
  return at == list.begin() ? 0 : *(at - 1);
}
bsid f_bsm_next(bsid bs) {
  Bs* b = call("bsm_next", bs) ? nullptr : find_bs(bs);
  // The end of the list, an unknown site and a forced failure all give 0, whereas f_bsm_previous
  // reports the last two as -1.
  return b && b->next > 0 ? b->next : 0;
}
cvid f_bsm_type_cv(bsid bs) {
  Bs* b = call("bsm_type_cv", bs) ? nullptr : find_bs(bs);
  return b ? b->type : -1;
}
cvid f_bsm_owner(bsid bs) {
  Bs* b = call("bsm_owner", bs) ? nullptr : find_bs(bs);
  return b ? b->owner : -1;
}
cvid f_bsm_binding(bsid bs, cvid proj) {
  Bs* b = call("bsm_binding", bs, proj) ? nullptr : find_bs(bs);
  if (!b) return -1;
  auto it = b->bound.find(proj);
  // 0 means the site is known but holds nothing in this project; -1 means there is no such site.
  return it == b->bound.end() ? 0 : it->second;
}
// The pointer leads into the stored text, so it is good until the tag is changed or the site
// deleted.
const char* f_bsm_tag(bsid bs) {
  Bs* b = call("bsm_tag", bs) ? nullptr : find_bs(bs);
  return b ? b->tag.c_str() : nullptr;
}
const char* f_bsm_descriptor(bsid bs) {
  Bs* b = call("bsm_descriptor", bs) ? nullptr : find_bs(bs);
  return b ? b->desc.c_str() : nullptr;
}
int f_bsm_is_bound(bsid bs, cvid proj) {
  Bs* b = call("bsm_is_bound", bs, proj) ? nullptr : find_bs(bs);
  return b && b->bound.count(proj);
}
int f_bsm_delete(bsid bs) {
  if (call("bsm_delete", bs) || !find_bs(bs)) return 0;
  // Whatever pointed at the deleted site now points at the one after it, which keeps the list
  // whole: deleting 100 leaves 101 as the head. This must come before the erase, while the site's
  // own next can still be read.
  for (auto& [id, b] : g.bss)
    if (b.next == bs) b.next = g.bss[bs].next;
  g.bss.erase(bs);
  return 1;
}
int f_bsm_set_tag(bsid bs, const char* t) {
  return update(call("bsm_set_tag", bs, t) ? nullptr : find_bs(bs), [&](Bs& o) { o.tag = t; });
}
int f_bsm_set_descriptor(bsid bs, const char* t) {
  return update(call("bsm_set_descriptor", bs, t) ? nullptr : find_bs(bs),
                [&](auto& o) { o.desc = t; });
}
// Sets the raw link and adjusts no other site, unlike creation and deletion, so the caller is
// responsible for a consistent list.
int f_bsm_set_next(bsid bs, bsid next) {
  return update(call("bsm_set_next", bs, next) ? nullptr : find_bs(bs),
                [&](auto& o) { o.next = next; });
}
// The child must exist; the project id is not checked. An earlier binding in the same project is
// replaced, which is why binding and rebinding can share this, and no times are recorded.
int bind(const char* fn, bsid bs, cvid proj, cvid child) {
  Bs* b = call(fn, bs, proj, child) ? nullptr : find_bs(bs);
  if (!b || !find_cv(child)) return 0;
  b->bound[proj] = child;
  return 1;
}
int f_bsm_bind(bsid bs, cvid p, cvid c) { return bind("bsm_bind", bs, p, c); }
int f_bsm_dflt_bind(bsid bs, cvid p, cvid c) { return bind("bsm_dflt_bind", bs, p, c); }
int f_bsm_rebind(bsid bs, cvid p, cvid c) { return bind("bsm_rebind", bs, p, c); }
int f_bsm_dflt_rebind(bsid bs, cvid p, cvid c) { return bind("bsm_dflt_rebind", bs, p, c); }
// The status of an asynchronous rebind: 0 started, 2 refused.
int f_bsm_rebind_async(bsid bs, cvid p, cvid c) {
  return bind("bsm_rebind_async", bs, p, c) ? 0 : 2;
}
// Offers the objects whose type id equals the site's type, in id order. For site 100, of type 10,
// these are 1, 2, 3 and 4, as project 1 keeps the default type too.
int candidates(const char* fn, mtxid pool, bsid bs, dval* res) {
  Bs* b = call(fn, bs) ? nullptr : find_bs(bs);
  if (!b) return 0;
  std::vector<uint32_t> out;
  for (auto& [id, c] : g.cvs)
    if (c.type_cv == b->type) out.push_back(uint32_t(id));
  // The closing 0 ends the array, since dutl_ary2dval is given no count.
  out.push_back(0);
  return dutl_ary2dval(pool, out.data(), BT_CV, res);
}
int f_bsm_candidates(mtxid p, bsid bs, dval* r) { return candidates("bsm_candidates", p, bs, r); }
int f_bsm_dflt_candidates(mtxid p, bsid bs, dval* r) {
  return candidates("bsm_dflt_candidates", p, bs, r);
}
int f_bsm_labels(mtxid pool, bsid bs, dval* res) {
  Bs* b = call("bsm_labels", bs) ? nullptr : find_bs(bs);
  if (!b) return 0;
  // The labels are the tag followed by the descriptor: "a" and "src a" for site 100.
  const char* list[] = {b->tag.c_str(), b->desc.c_str(), nullptr};
  return dutl_strary2dval(pool, list, res);
}
int f_bsm_ui_info(mtxid pool, bsid bs, dval* res) {
  return get_ui(call("bsm_ui_info", bs) ? nullptr : find_bs(bs), pool, res);
}
int f_bsm_set_ui_info(bsid bs, const dval* v) {
  return set_ui(call("bsm_set_ui_info", bs, v) ? nullptr : find_bs(bs), v);
}
// k picks the slot: 0 bind, 1 sync, 2 work area. The count test comes first because indexing the
// map would add an entry for the project.
int get_time(const char* fn, bsid bs, cvid proj, int k, dval* res) {
  Bs* b = call(fn, bs, proj) ? nullptr : find_bs(bs);
  if (!b || !b->times.count(proj)) return 0;
  return fill_time(res, b->times[proj][size_t(k)]);
}
int set_time(const char* fn, bsid bs, cvid proj, int k, int32_t t) {
  Bs* b = call(fn, bs, proj, t) ? nullptr : find_bs(bs);
  // The first time set for a project creates its entry with zeros, so the other two slots then
  // read as 0 instead of failing. No binding in that project is required.
  if (b) b->times[proj][size_t(k)] = t;
  return b != nullptr;
}
int f_get_bind_time(bsid b, cvid p, dval* r) { return get_time("bsm_get_bind_time", b, p, 0, r); }
int f_get_sync_time(bsid b, cvid p, dval* r) { return get_time("bsm_get_sync_time", b, p, 1, r); }
int f_get_wa_time(bsid b, cvid p, dval* r) { return get_time("bsm_get_wa_time", b, p, 2, r); }
int f_set_bind_time(bsid b, cvid p, int32_t t) { return set_time("bsm_set_bind_time", b, p, 0, t); }
int f_set_sync_time(bsid b, cvid p, int32_t t) { return set_time("bsm_set_sync_time", b, p, 1, t); }
int f_set_wa_time(bsid b, cvid p, int32_t t) { return set_time("bsm_set_wa_time", b, p, 2, t); }

// --- Database layer helpers ------------------------------------------------------------
int f_dbfperm_check(const char* path) { return !call("dbfperm_check", path); }
// As with the check above, the path is logged and not looked at.
int f_dbfperm_secure_dir(const char* dir) { return !call("dbfperm_secure_dir", dir); }
// Stores no time; the result tells whether the object exists.
int f_update_modify_time(cvid cv) { return !call("cvm_update_modify_time", cv) && find_cv(cv); }

engsvc make_table() {
  // Zeroed first, so an entry that gets no fake below is a null pointer rather than a stray value.
  // A new service function has to be added here to be reachable through the table.
  engsvc t{};
  t.cvm_identify = f_identify;
  t.cvm_identify_fullname = f_identify_fullname;
  t.cvm_create = f_create;
  t.cvm_dflt_create = f_dflt_create;
  t.cvm_derive = f_derive;
  t.cvm_dflt_derive = f_dflt_derive;
  t.cvm_delete = f_delete;
  t.cvm_dflt_delete = f_dflt_delete;
  t.cvm_exists = f_exists;
  t.cvm_fullname = f_fullname;
  t.cvm_objectname = f_objectname;
  t.cvm_dflt_objectname = f_dflt_objectname;
  t.cvm_displayname = f_displayname;
  t.cvm_dflt_displayname = f_dflt_displayname;
  t.cvm_type_cv = f_type_cv;
  t.cvm_asm_root = f_asm_root;
  t.cvm_model = f_model;
  t.cvm_super_type = f_super_type;
  t.cvm_type_by_name = f_type_by_name;
  t.cvm_children = f_children;
  t.cvm_parents = f_parents;
  t.cvm_bound_bsites = f_bound_bsites;
  t.cvm_asm_parents = f_asm_parents;
  t.cvm_asm_members = f_asm_members;
  t.cvm_asm_children = f_asm_children;
  t.cvm_binding_sites = f_binding_sites;
  t.cvm_ordered_bsites = f_ordered_bsites;
  t.cvm_predecessors = f_predecessors;
  t.cvm_successors = f_successors;
  t.cvm_all_predecessors = f_all_predecessors;
  t.cvm_all_successors = f_all_successors;
  t.cvm_model_types = f_model_types;
  t.cvm_tagged_bsites = f_tagged_bsites;
  t.cvm_is_predecessor_of = f_is_predecessor_of;
  t.cvm_add_predecessor = f_add_predecessor;
  t.cvm_delete_predecessor = f_delete_predecessor;
  t.cvm_traverse = f_traverse;
  t.cvm_traverse_next = f_traverse_next;
  t.cvm_ui_info = f_ui_info;
  t.cvm_set_ui_info = f_set_ui_info;
  t.cvm_dflt_set_status = f_dflt_set_status;
  t.cvm_copy_parts = f_copy_parts;
  t.cvm_relate = f_relate;
  t.cvm_unrelate = f_unrelate;
  t.cvm_dflt_relate = f_dflt_relate;
  t.cvm_dflt_unrelate = f_dflt_unrelate;
  t.cvm_relate_nomodtime = f_relate_nomodtime;
  t.cvm_unrelate_nomodtime = f_unrelate_nomodtime;
  t.cvm_related_cvs = f_related_cvs;
  t.cvm_relationships = f_relationships;
  t.cvm_relation_create_time = f_relation_create_time;
  t.cvm_set_relation_create_time = f_set_relation_create_time;
  t.cvm_set_wa_times = f_set_wa_times;
  t.cvm_set_sync_times = f_set_sync_times;
  t.cvm_attribute_values = f_attribute_values;
  t.acs_legal_states = f_legal_states;
  t.ama_attr_exists = f_attr_exists;
  t.ama_attr_value = f_attr_value;
  t.amd_dflt_attr_value = f_dflt_attr_value;
  t.ama_attr_set_value = f_attr_set_value;
  t.amd_dflt_attr_set_value = f_dflt_attr_set_value;
  t.ama_attr_create = f_attr_create;
  t.amd_dflt_attr_create = f_dflt_attr_create;
  t.ama_attr_create_setval = f_attr_create_setval;
  t.amd_dflt_attr_create_setval = f_dflt_attr_create_setval;
  t.ama_attr_delete = f_attr_delete;
  t.amd_dflt_attr_delete = f_dflt_attr_delete;
  t.ama_attr_edit = f_attr_edit;
  t.amd_dflt_attr_edit = f_dflt_attr_edit;
  t.ama_attr_edit_type = f_attr_edit_type;
  t.ama_attr_type_cv = f_attr_type_cv;
  t.ama_attr_owner = f_attr_owner;
  t.ama_attr_eval = f_attr_eval;
  t.ama_attr_mod_time = f_attr_mod_time;
  t.amd_dflt_attr_mod_time = f_dflt_attr_mod_time;
  t.ama_attr_set_mod_time = f_attr_set_mod_time;
  t.amd_dflt_attr_set_mod_time = f_dflt_attr_set_mod_time;
  t.ama_attr_string = f_attr_string;
  t.amd_dflt_attr_string = f_dflt_attr_string;
  t.ama_attr_file = f_attr_file;
  t.amd_dflt_attr_file = f_dflt_attr_file;
  t.ama_attr_file_name = f_attr_file_name;
  t.amd_dflt_attr_file_name = f_dflt_attr_file_name;
  t.ama_attr_delete_file = f_attr_delete_file;
  t.amd_dflt_attr_delete_file = f_dflt_attr_delete_file;
  t.ama_attr_is_dependency = f_attr_is_dependency;
  t.ama_attr_is_protected = f_attr_is_protected;
  t.ama_attr_compile = f_attr_compile;
  t.ama_attr_set_name = f_attr_set_name;
  t.amd_dflt_attr_set_name = f_dflt_attr_set_name;
  t.ama_attr_copy = f_attr_copy;
  t.ama_attributes = f_attributes;
  t.bsm_create = f_bsm_create;
  t.bsm_last = f_bsm_last;
  t.bsm_previous = f_bsm_previous;
  t.bsm_next = f_bsm_next;
  t.bsm_type_cv = f_bsm_type_cv;
  t.bsm_owner = f_bsm_owner;
  t.bsm_binding = f_bsm_binding;
  t.bsm_tag = f_bsm_tag;
  t.bsm_descriptor = f_bsm_descriptor;
  t.bsm_is_bound = f_bsm_is_bound;
  t.bsm_delete = f_bsm_delete;
  t.bsm_set_tag = f_bsm_set_tag;
  t.bsm_set_descriptor = f_bsm_set_descriptor;
  t.bsm_set_next = f_bsm_set_next;
  t.bsm_bind = f_bsm_bind;
  t.bsm_dflt_bind = f_bsm_dflt_bind;
  t.bsm_rebind = f_bsm_rebind;
  t.bsm_dflt_rebind = f_bsm_dflt_rebind;
  t.bsm_rebind_async = f_bsm_rebind_async;
  t.bsm_candidates = f_bsm_candidates;
  t.bsm_dflt_candidates = f_bsm_dflt_candidates;
  t.bsm_labels = f_bsm_labels;
  t.bsm_ui_info = f_bsm_ui_info;
  t.bsm_set_ui_info = f_bsm_set_ui_info;
  t.bsm_get_bind_time = f_get_bind_time;
  t.bsm_get_sync_time = f_get_sync_time;
  t.bsm_get_wa_time = f_get_wa_time;
  t.bsm_set_bind_time = f_set_bind_time;
  t.bsm_set_sync_time = f_set_sync_time;
  t.bsm_set_wa_time = f_set_wa_time;
  t.dbfperm_check = f_dbfperm_check;
  t.dbfperm_secure_dir = f_dbfperm_secure_dir;
  t.cvm_update_modify_time = f_update_modify_time;
  return t;
}

// Built once at program start and constant from then on; the engine receives its address, so it
// has to live as long as the program.
const engsvc g_table = make_table();

}  // namespace

// The state is rebuilt before the table goes in. Installing again therefore also empties the log
// and forgets the names passed to fail.
void install() {
  build();
  engsvc_set(&g_table);
}

// Takes away the table alone; the model and its log remain, so the log can still be read
// afterwards.
void uninstall() { engsvc_set(nullptr); }

const engsvc& table() { return g_table; }

// A reference to the live log: it grows with further calls and empties with clear_log, so copy it
// to keep a state.
const std::vector<std::string>& log() { return g.log; }

// The names made to fail and the objects are unaffected.
void clear_log() { g.log.clear(); }

// The name is the one logged, such as "cvm_create", or "*" for all. Names add up and stay until
// the next install; one that no fake uses has no effect.
void fail(const std::string& name) { g.failing.insert(name); }

}  // namespace fakeom
