// The project member listing, the keyword table and template expansion.
#include "bsm/bsm_list.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dbi/dbat_attr.h"
#include "dbi/dbbs_bsite.h"
#include "dbi/dbcv_cv.h"
#include "dbi/dbt_transact.h"
#include "emi/emi.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "platform/Path.h"
#include "util/mtx.h"

namespace {

// --- Keywords -------------------------------------------------------------------------
struct keyword {
  // Compared before the name as a quick filter. Different names can share a hash, so the name is
  // compared as well.
  uint32_t hash;
  std::string name, value;
};
// A keyword keeps its value until it is set again or bsm_list_reset runs, so values set for one
// member are still there when the next is expanded.
std::vector<keyword> g_keywords;
// Holds the last expansion; the pointer bsm_expand_template returns is good only until its next
// call.
std::string g_expansion;

bool g_count_absent = false;  // sticky once a listing asked for "source" alone

// --- The listing's state ------------------------------------------------------------------
std::vector<std::string> g_cells;   // the last listing's texts
// Filled only when g_cells has stopped growing, because a reallocation would move the texts. The
// next listing clears both, which ends the life of the array returned before.
std::vector<char*> g_rows;          // pointers into g_cells, null-terminated
std::vector<char*> g_cachefiles;    // never filled: only its terminator
bool g_listed = false;

bool refuse(const std::string& why) {
  EMI_PUSH(2, 4301, why);
  return false;
}

// The template of the key "cvtype:name" in the pair list, or null.
const char* find_template(const char* const* pairs, const std::string& key) {
  // Keys and templates alternate; a null in either place ends the list, and the first matching key
  // wins.
  for (const char* const* p = pairs; p && p[0] && p[1]; p += 2)
    if (key == p[0]) return p[1];
  return nullptr;
}

// The cast matters: isalnum is undefined for negative values, which a plain char above 127 can be.
bool name_char(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Carries one listing through its recursion. For each member the "cv_" keywords are set first,
// then the templates are expanded per name, then a row is added, and a "dir" is entered last.
// Keywords and rows live in the globals above, so this order decides what a template sees.
struct lister {
  cvid project;
  std::string base;
  std::vector<const char*> names;
  const char* const* second;
  const char* const* member;
  bool bs_variant;
  mtxid pool;
  std::vector<cvid> above;  // the directories being listed, outermost first

  // The four name parts of a component version, copied out of the cache.
  struct parts {
    std::string subsystem, cvtype, name, version;
  };
  static bool parts_of(cvid cv, parts& p) {
    const cvinfo* ci = dbcv_cache_find(cv);
    if (!ci) ci = dbcv_fetch_cvinfo(cv);
    if (!ci) return false;
    p = {ci->subsystem, ci->cvtype, ci->name, ci->version};
    return true;
  }

  void add_row(cvid cv, const char* name, const std::string& path, const std::string& second_path, const parts& p,
               bsid bs) {
    // The order and number of cells are the layout the caller reads: 8 per row, or 9 with the bind
    // site. Three rows without it give 24 pointers and the closing null.
    g_cells.push_back(std::to_string(cv));
    g_cells.push_back(name);
    g_cells.push_back(path);
    g_cells.push_back(second_path);
    g_cells.push_back(p.subsystem);
    g_cells.push_back(p.cvtype);
    g_cells.push_back(p.name);
    g_cells.push_back(p.version);
    if (bs_variant) g_cells.push_back(std::to_string(bs));
  }

  // The prefix "cv_" sets cv_name, cv_version, cv_cvtype and cv_subsystem; "asm_" does the same
  // for the project.
  static bool set_parts(const char* prefix, const parts& p) {
    const std::string* values[4] = {&p.name, &p.version, &p.cvtype, &p.subsystem};
    const char* keys[4] = {"name", "version", "cvtype", "subsystem"};
    for (int i = 0; i < 4; i++)
      if (!bsm_set_keyword((std::string(prefix) + keys[i]).c_str(), values[i]->c_str())) return false;
    return true;
  }

  // Whether the member gives rows for the name.
  int counted(cvid cv, const char* name) {
    // In this mode the attribute is not looked up, so members without it get rows too. Otherwise
    // the answer is -1 for a failed lookup, 0 for no attribute and 1 for one.
    if (g_count_absent) return 1;
    atid at = dbat_get_atid(cv, name);
    return at.id < 0 ? -1 : at.id > 0;
  }

  // dir joined with the template's expansion, refused when a part of the
  // expansion is "." or "..", it is absolute, or it leaves dir.
  bool join(const std::string& dir, const char* tmpl, cvid cv, std::string& out) {
    // exp points into g_expansion, so nothing may expand another template before the last use of
    // exp below.
    const char* exp = bsm_expand_template(tmpl);
    if (!exp) return false;
    std::string_view e = exp;
    std::string why;
    if (!e.empty() && (e[0] == '~' || Path_IsAbsolute(exp))) why = "it is absolute";
    // Both separators split, and only whole parts are compared: "a\..\b" gives "a" and then "..",
    // which is refused, while "a..b" passes. The loop ends at the first reason found.
    for (size_t i = 0; why.empty() && i <= e.size();) {
      size_t j = e.find_first_of("\\/", i);
      if (j == std::string_view::npos) j = e.size();
      std::string_view part = e.substr(i, j - i);
      if (part == "." || part == "..") why = "it holds \"" + std::string(part) + "\"";
      i = j + 1;
    }
    if (why.empty() && dir.size() + 1 + e.size() > size_t(PATH_MAX_CHARS))
      why = "it is longer than " + std::to_string(PATH_MAX_CHARS) + " characters";
    if (why.empty()) {
      out = e.empty() ? dir : Path_AddName(dir.c_str(), exp);
      // dir is in the joined form already: the result must extend it.
      bool under = out.size() >= dir.size() && out.compare(0, dir.size(), dir) == 0 &&
                   (out.size() == dir.size() || dir.empty() || dir.back() == '\\' || out[dir.size()] == '\\');
      // A matching prefix is not enough: with dir "C:\wa" the result "C:\wab" is refused because
      // no backslash follows the prefix. An empty dir accepts any result.
      if (!under) why = "it leaves " + dir;
    }
    if (why.empty()) return true;
    const char* full = dbcv_four_part_name(cv);
    return refuse(std::string("no member listing: the path of ") + (full ? full : "?") + " (" + exp + ") is refused: " +
                  why);
  }

  // bsm_list_members: the bindings under parent, rows per name, "dir"
  // members in turn.
  bool members(cvid parent, const std::string& parent_path) {
    // above holds only the path down to this directory, so one directory reached through two
    // branches is listed twice and not taken for a loop.
    for (cvid a : above)
      if (a == parent) return refuse("no member listing: a binding loop at " + std::to_string(parent));
    if (above.size() >= size_t(BSM_LIST_DEPTH_MAX))
      return refuse("no member listing: more than " + std::to_string(BSM_LIST_DEPTH_MAX) + " levels");
    above.push_back(parent);
    bindinfo* list = dbbs_cv_bindings(pool, project, parent);
    if (!list) return false;
    for (bindinfo* b = list; b->has_parent; b++) {
      cvid c = b->has_child;
      if (c <= 0) continue;
      parts cp;
      if (!parts_of(c, cp) || !set_parts("cv_", cp)) return false;
      const std::string& type = cp.cvtype;
      bool plain = type != "dir" && type != "symlink" && type != "project";
      // Each name with a template overwrites this, so the children of a "dir" hang under the path
      // of the last such name, or under the parent's path if there was none.
      std::string path = parent_path;
      for (const char* n : names) {
        int k = counted(c, n);
        if (k < 0) return false;
        if (!k) continue;
        std::string key = type + ":" + n;
        const char* tmpl = find_template(member, key);
        // A member without a template for its key, such as "dir:source", gets no row for that name
        // even if it has the attribute.
        if (!tmpl) continue;
        if (!join(parent_path, tmpl, c, path)) return false;
        std::string second_path;
        if (plain) {
          std::string id = std::to_string(c);
          // The member path is joined already; these serve the second template. The modulo text is
          // the last two digits as text: 1203 gives "03", 45 gives "45" and 7 gives "7".
          if (!bsm_set_keyword("cv_id", id.c_str()) ||
              !bsm_set_keyword("cv_modulo_100", id.size() < 3 ? id.c_str() : id.c_str() + id.size() - 2) ||
              !bsm_set_keyword("attr_name", n))
            return false;
          if (const char* st = find_template(second, key))
            if (!join(base, st, c, second_path)) return false;
        }
        add_row(c, n, path, second_path, cp, b->has_bound_bs);
      }
      if (type == "dir" && !members(c, path)) return false;
    }
    // Only the successful way out pops. After a failure the whole listing is given up, so above is
    // not used again.
    above.pop_back();
    return true;
  }
};

// The last character of the model's "delimiter" text, else ",".
std::string delimiter_of(cvid project, mtxid pool) {
  cvid model = dbcv_model(project);
  if (model <= 0) return ",";
  atid at = dbat_get_atid(model, "delimiter");
  if (at.id <= 0) return ",";
  const char* text = dbat_textval(at);
  if (!text || !*text) return ",";
  std::string value = text;
  dval v{};
  // Taken before the conversion, so that the messages of a failed one can be dropped: text that
  // does not convert to a string is no error and is used as it stands.
  int tag = emi_tag_new();
  if (dutl_asc2dval(pool, text, &v) && dval_get_gnrcbt(&v) == BT_STRING && dval_is_set(&v))
    value = dstr_getstr(&v);
  else
    emi_clear(tag);
  emi_tag_free(tag);
  return value.empty() ? "," : value.substr(value.size() - 1);
}

// A read-only level of the database layer's transaction, committed however
// it is left: nothing is written under it, and a cancel would doom the
// caller's own levels.
struct ReadLevel {
  int level = dbt_start();
  ~ReadLevel() {
    if (level > 0) dbt_commit(level);
  }
  int commit() {
    // The level is forgotten before the commit, so the destructor does not commit it again, even
    // after a failure.
    int l = level;
    level = 0;
    return l > 0 && dbt_commit(l);
  }
};

}  // namespace

uint32_t bsm_keyword_hash(const char* name) {
  size_t n = strlen(name);
  uint32_t h = 0;
  size_t i = 0, word = 0;
  // Four bytes form a word, lowest byte first whatever the machine's byte order, and words 0, 2, 4
  // and so on are shifted left by one. "abcd" is 0x64636261 and gives 0xC8C6C4C2; for "abcde" the
  // left-over byte 0x65 is mixed in unshifted and gives 0xC8C6C4A7.
  for (; i + 4 <= n; i += 4, word++) {
    uint32_t w = uint32_t(uint8_t(name[i])) | uint32_t(uint8_t(name[i + 1])) << 8 |
                 uint32_t(uint8_t(name[i + 2])) << 16 | uint32_t(uint8_t(name[i + 3])) << 24;
    h ^= word % 2 == 0 ? w << 1 : w;
  }
  uint32_t tail = 0;
  for (size_t k = 0; i + k < n; k++) tail |= uint32_t(uint8_t(name[i + k])) << (8 * k);
  return h ^ tail;
}

int bsm_set_keyword(const char* name, const char* value) {
  size_t nl = strlen(name), vl = strlen(value);
  if (nl > size_t(BSM_KEYWORD_NAME_MAX))
    return refuse("keyword name longer than " + std::to_string(BSM_KEYWORD_NAME_MAX) + " characters");
  if (vl > size_t(BSM_KEYWORD_VALUE_MAX))
    return refuse("value of keyword " + std::string(name) + " longer than " + std::to_string(BSM_KEYWORD_VALUE_MAX) +
                  " characters");
  uint32_t h = bsm_keyword_hash(name);
  for (keyword& k : g_keywords)
    if (k.hash == h && k.name == name) {
      k.value.assign(value, vl);
      return 1;
    }
  // Growing the vector can move the stored texts, so a pointer from bsm_find_keyword must not be
  // kept across a call that sets a keyword.
  g_keywords.push_back({h, std::string(name, nl), std::string(value, vl)});
  return 1;
}

const char* bsm_find_keyword(const char* name) {
  uint32_t h = bsm_keyword_hash(name);
  for (const keyword& k : g_keywords)
    if (k.hash == h && k.name == name) return k.value.c_str();
  return nullptr;
}

const char* bsm_expand_template(const char* tmpl) {
  // Since the buffer is emptied first, tmpl must not be the result of an earlier expansion.
  g_expansion.clear();
  std::string name;
  for (const char* p = tmpl ? tmpl : ""; *p;) {
    if (*p != '%') {
      g_expansion += *p++;
      continue;
    }
    p++;
    if (*p == '%') {
      g_expansion += '%';
      p++;
      continue;
    }
    bool braced = *p == '{';
    // Braces end a name where a name character follows: with cv_name set to "main", "%{cv_name}_x"
    // gives "main_x", while "%cv_name_x" looks up cv_name_x. Inserted values are not expanded
    // again.
    if (braced) p++;
    const char* start = p;
    while (name_char(*p)) p++;
    if (p - start > BSM_KEYWORD_NAME_MAX) {
      refuse("keyword name longer than " + std::to_string(BSM_KEYWORD_NAME_MAX) + " characters in a template");
      return nullptr;
    }
    name.assign(start, size_t(p - start));
    // An unknown keyword expands to nothing, and so does a '%' with no name after it: "%-" gives
    // "-".
    if (!name.empty())
      if (const char* v = bsm_find_keyword(name.c_str())) g_expansion += v;
    if (braced && *p == '}') p++;
  }
  return g_expansion.c_str();
}

char** bsm_get_project_member_info(cvid project, const char* base, const char* const* names,
                                   const char* const* second_templates, const char* const* member_templates,
                                   int bs_variant) {
  // Cleared before the checks, so even a refused call ends the life of the previous result.
  g_cells.clear();
  g_rows.clear();
  if (project <= 0) {
    refuse("no member listing: invalid project id " + std::to_string(project));
    return nullptr;
  }
  lister L{project, base ? base : "", {}, second_templates, member_templates, bs_variant != 0, MTXID_BAD, {}};
  for (const char* const* n = names; n && *n; n++) {
    if (strlen(*n) > size_t(BSM_ATTR_NAME_MAX)) {
      refuse("no member listing: attribute name longer than " + std::to_string(BSM_ATTR_NAME_MAX) + " characters");
      return nullptr;
    }
    // Only the pointer is kept; the caller's names must last through the call.
    L.names.push_back(*n);
  }
  if (L.base.size() > size_t(PATH_MAX_CHARS)) {
    refuse("no member listing: base directory longer than " + std::to_string(PATH_MAX_CHARS) + " characters");
    return nullptr;
  }
  // Brought into normal form because join compares the start of each result with this text.
  if (!L.base.empty()) L.base = Path_Normalize(L.base.c_str());
  MtxScope pool;
  if (pool.id == MTXID_BAD) return nullptr;
  L.pool = pool.id;

  // One transaction level holds the reads together: one snapshot of the
  // project, and no lock taken again for every statement.
  ReadLevel tx;
  if (!tx.level) return nullptr;
  bindinfo* all = dbbs_bindings(project, 1);
  if (!all) return nullptr;
  const bindinfo* root = nullptr;
  for (bindinfo* b = all; b->has_parent; b++)
    if (b->has_parent == project) {
      root = b;
      break;
    }
  // An all-zero entry stands for a project without a root binding; the listing then consists of
  // the project's own row.
  bindinfo root_copy = root ? *root : bindinfo{0, 0, 0, 0};
  if (L.names.size() == 1 && strcmp(L.names[0], "source") == 0) g_count_absent = true;
  g_cachefiles.assign(1, nullptr);
  g_listed = true;

  lister::parts pp;
  if (!bsm_set_keyword("delimiter", delimiter_of(project, pool.id).c_str()) || !lister::parts_of(project, pp) ||
      !lister::set_parts("asm_", pp))
    return nullptr;
  // The project's row comes first, with "source" and empty paths, whatever names were asked for.
  L.add_row(project, "source", "", "", pp, 0);

  if (root_copy.has_parent && root_copy.has_child > 0) {
    cvid r = root_copy.has_child;
    lister::parts rp;
    if (!lister::parts_of(r, rp) || !lister::set_parts("cv_", rp)) return nullptr;
    const std::string& type = rp.cvtype;
    // Each name's root path starts empty; the members hang under the last.
    std::string root_path;
    for (const char* n : L.names) {
      int k = L.counted(r, n);
      if (k < 0) return nullptr;
      if (!k) continue;
      std::string path;
      if (const char* tmpl = find_template(member_templates, type + ":" + n)) {
        if (!L.join("", tmpl, r, path)) return nullptr;
        root_path = path;
      }
      // Unlike a member further down, the root gets its row even without a template, with an empty
      // path.
      L.add_row(r, n, path, "", rp, root_copy.has_bound_bs);
    }
    // With the project on the path, a binding that leads back to it is refused as a loop. It also
    // counts as one of the allowed levels.
    L.above.push_back(project);
    if (!L.members(r, root_path)) return nullptr;
  }
  if (!tx.commit()) return nullptr;
  for (std::string& c : g_cells) g_rows.push_back(c.data());
  g_rows.push_back(nullptr);
  return g_rows.data();
}

char** bsm_cachefile_info() { return g_listed ? g_cachefiles.data() : nullptr; }

// Frees everything handed out so far: member rows, keyword values and expansions. It is also the
// only place that ends the mode in which absent attributes are counted.
void bsm_list_reset() {
  g_keywords.clear();
  g_expansion.clear();
  g_count_absent = false;
  g_cells.clear();
  g_rows.clear();
  g_cachefiles.clear();
  g_listed = false;
}
