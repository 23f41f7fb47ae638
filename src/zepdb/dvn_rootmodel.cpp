// The base model's component versions, bind sites and bindings.
#include "zepdb/dvn_rootmodel.h"

#include <cstdio>
#include <string>
#include <vector>

#include "dbutil/dbu_util.h"
#include "platform/message.h"

namespace {

// Each row becomes one compver row. The has_cvtype and super_type fields hold ids of other rows in
// the same table, so a new row must use ids that exist in kModel. Row 115, for example, has type
// 112 (attype) and super type 112.
struct model_cv {
  int id, is_asm, is_model;
  const char* cvtype;
  const char* name;
  int has_cvtype, super_type;  // super_type 0: none
};

// Ids run without a gap from 101 to 123, and other code depends on that: build() updates
// everything below 124, derives each bind's child from the site id, and writes 101 and 123 as
// literals. Adding or renumbering a row means changing those places too.
const model_cv kModel[] = {
    {101, 1, 1, "model", "KV", 107, 0},        {102, 0, 0, "mcomp", "KV", 109, 0},
    {103, 0, 0, "mcomp", "cvtypes", 109, 0},   {104, 0, 0, "mcomp", "attypes", 109, 0},
    {105, 0, 0, "mcomp", "bstypes", 109, 0},   {106, 0, 0, "mcomp", "pdtypes", 109, 0},
    {107, 1, 1, "cvtype", "model", 111, 0},    {108, 1, 0, "cvtype", "asm", 111, 0},
    {109, 0, 0, "cvtype", "mcomp", 111, 0},    {110, 0, 0, "cvtype", "admin", 111, 0},
    {111, 0, 0, "cvtype", "cvtype", 111, 0},   {112, 0, 0, "cvtype", "attype", 111, 0},
    {113, 0, 0, "cvtype", "bstype", 111, 0},   {114, 0, 0, "cvtype", "pdtype", 111, 0},
    {115, 0, 0, "attype", "boolean", 112, 112}, {116, 0, 0, "attype", "integer", 112, 112},
    {117, 0, 0, "attype", "float", 112, 112},  {118, 0, 0, "attype", "string", 112, 112},
    {119, 0, 0, "attype", "text", 112, 112},   {120, 0, 0, "attype", "time", 112, 112},
    {121, 0, 0, "attype", "kiv_method", 112, 112}, {122, 0, 0, "attype", "kiv_data", 112, 112},
    {123, 0, 0, "bstype", "by_name", 113, 0},
};

// The parent field is the compver id that owns the site. The first site under each parent carries
// an explicit link, and its siblings leave 0, so they chain back one by one: 203 links to 202, 204
// to 203.
struct model_bsite {
  int id;
  const char* name;
  int parent, link;  // link 0: the previous id
};

// Sites must stay in the same order as compver rows 102 to 123, because the bound child is
// computed as id - 99.
const model_bsite kSites[] = {
    {201, "KV/mcomp/KV", 101, -1735708440},      {202, "KV/mcomp/cvtypes", 102, -1751494001},
    {203, "KV/mcomp/attypes", 102, 0},           {204, "KV/mcomp/bstypes", 102, 0},
    {205, "KV/mcomp/pdtypes", 102, 0},           {206, "KV/cvtype/model", 103, -1149859670},
    {207, "KV/cvtype/asm", 103, 0},              {208, "KV/cvtype/mcomp", 103, 0},
    {209, "KV/cvtype/admin", 103, 0},            {210, "KV/cvtype/cvtype", 103, 0},
    {211, "KV/cvtype/attype", 103, 0},           {212, "KV/cvtype/bstype", 103, 0},
    {213, "KV/cvtype/pdtype", 103, 0},           {214, "KV/attype/boolean", 104, -862467031},
    {215, "KV/attype/integer", 104, 0},          {216, "KV/attype/float", 104, 0},
    {217, "KV/attype/string", 104, 0},           {218, "KV/attype/text", 104, 0},
    {219, "KV/attype/time", 104, 0},             {220, "KV/attype/kiv_method", 104, 0},
    {221, "KV/attype/kiv_data", 104, 0},         {222, "KV/bstype/by_name", 105, -1383318724},
};

// Arguments go straight to snprintf, so strings must be passed as const char*, and text beyond 511
// characters is cut. Nothing is escaped, so names in the tables must not hold a single quote.
std::string fmt(const char* format, auto... args) {
  char buf[512];
  snprintf(buf, sizeof buf, format, args...);
  return buf;
}

// The order of the statements matters. The total is 23 inserts, 1 update, 23 type updates, 22
// sites, 22 binds and 7 for the admin part, which makes 98 and must match
// DVN_ROOT_MODEL_STATEMENTS.
std::vector<std::string> build() {
  std::vector<std::string> s;
  const char* insert_cv =
      "insert into compver (id, is_asm, is_model, subsystem, cvtype, name, version) values (%d, %d, %d, 'KV', "
      "'%s', '%s', '1')";
  for (const model_cv& c : kModel) s.push_back(fmt(insert_cv, c.id, c.is_asm, c.is_model, c.cvtype, c.name));
  // This sets has_super_type to null for all base rows, so it has to come before the loop that
  // fills in the real super types.
  s.push_back(
      "update compver set status = '221', create_time = 626400000, modify_time = 626400000, owner = 'zep_root', "
      "ui_info = null, has_model = 101, has_super_type = null where id < 124");
  // Types are set in a second pass because rows refer forward: 101 has type 107, which is inserted
  // after it.
  for (const model_cv& c : kModel)
    s.push_back(c.super_type
                    ? fmt("update compver set has_cvtype = %d, has_super_type = %d where id = %d", c.has_cvtype,
                          c.super_type, c.id)
                    : fmt("update compver set has_cvtype = %d where id = %d", c.has_cvtype, c.id));
  for (const model_bsite& b : kSites)
    s.push_back(fmt("insert into bsite values (%d, null, '%s', null, %d, 123, %d)", b.id, b.name, b.parent,
                    b.link ? b.link : b.id - 1));
  // Site 206 (KV/cvtype/model) binds to 206 - 99 = 107, the cvtype row named model.
  for (const model_bsite& b : kSites)
    s.push_back(fmt("insert into bind values (101, %d, %d, %d, 0, 0, 0)", b.id, b.id - 99, b.parent));
  s.push_back(fmt(insert_cv, 501, 1, 0, "asm", "admin"));
  s.push_back(fmt(insert_cv, 502, 0, 0, "admin", "default"));
  s.push_back(
      "update compver set status = '225', create_time = 624000000, modify_time = 624000000, owner = 'zep_root', "
      "ui_info = null, has_model = 101, has_super_type = null where id in (501, 502)");
  s.push_back("update compver set has_cvtype = 108 where id = 501");
  s.push_back("update compver set has_cvtype = 110 where id = 502");
  s.push_back("insert into bsite values (521, null, '/admin//', null, 501, 123, -1438495458)");
  s.push_back("insert into bind values (501, 521, 502, 501, 0, 0, 0)");
  return s;
}

}  // namespace

const char* const* dvn_root_model() {
  // The pointer list refers to the strings in texts, so texts must be built first and never change
  // afterwards.
  static const std::vector<std::string> texts = build();
  static const std::vector<const char*> list = [] {
    std::vector<const char*> l;
    for (const std::string& t : texts) l.push_back(t.c_str());
    l.push_back(nullptr);
    return l;
  }();
  return list.data();
}

int dvn_root_model_run() {
  // A failure leaves the earlier statements in place; Dvndbcr_create reacts by dropping the whole
  // database.
  for (const char* const* s = dvn_root_model(); *s; ++s) {
    Msg_Print(MSG_DEBUG, "%s\n", *s);
    if (!dbu_exec(*s)) return 0;
  }
  return 1;
}
