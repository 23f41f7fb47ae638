// The value text form of nested arrays, tables and composites: exact texts in
// both variants, refusal of malformed texts with their messages, and round
// trips of randomly built nested values.
#include <random>

#include "tests/kiv/container_fixture.h"

namespace {

class ContainerTextTest : public ValueTest {};

// Texts that read and write back byte for byte, in both variants (no
// binaries inside, so the variants agree).
TEST_F(ContainerTextTest, NestedTextsRoundTripExactly) {
  const char* texts[] = {
      "m3,1Aa1a2",                          // integers 1 and 2
      "ML",                                 // unset array of strings
      "NLA",                                // unset table of strings to integers
      "n0,-1Qm2,1Ll1,xm2,1Aa1",             // x -> 1
      "p2a5l2,ab",                          // (5, "ab")
      "p0",                                 // no members
      "MMA",                                // unset array of arrays of integers
      "m3,1MAm3,1Aa1a2m1,1A",               // [[1, 2], []]
      "m2,4p2ALp2a5l2,ab",                  // [(5, "ab")]
      "Mp2AL",                              // unset array of composites
      "m2,6p4Ap1Lp4a1p1l1,x",               // [(1, ("x"))]
      "n0,-1Qm2,1Ll1,xm2,1MAm2,1Aa1",       // x -> [1]
      "NLMA",                               // unset table of strings to arrays
      "Np1AL",                              // unset table keyed by composites
      "n3,2l1,zm2,3p1Ap1a7m2,1Ll1,y",       // (7) -> "y", default "z", max 3
      "p3m2,1Aa1NLAn0,-1QMLMA",             // an array and two tables
      "m2,1Ooa5",                           // generics
      "m3,1Oom2,1Aa1on0,-1Qm1,1Lm1,1A",     // generics holding containers
      "m2,1Oop1a1",                         // a generic holding a composite
      "m2,1Mp1Am2,3p1Ap1a1",                // arrays of arrays of composites
      "p5a1l1,'Gk0.5j12q",                  // scalars and an escaped string
  };
  for (const char* text : texts) {
    for (int variant : {DUTL_TEXT, DUTL_WIRE}) {
      dval v = read(text, variant);
      EXPECT_EQ(write(v, variant), text) << "variant " << variant;
    }
  }
}

// Binaries differ between the variants, in every container that holds them.
TEST_F(ContainerTextTest, BinariesInsideContainersFollowTheVariant) {
  struct Case {
    const char* text;
    std::string wire;
  };
  const Case cases[] = {
      {"s2,01FF", std::string("s2,\x01\xff", 5)},
      {"m2,1Ss3,00FF60", std::string("m2,1Ss3,\0\xff`", 11)},
      {"n0,-1Qm2,1Ss1,0Am2,1Ll1,v", "n0,-1Qm2,1Ss1,\nm2,1Ll1,v"},
      {"p2s1,41m2,1Ss0,", std::string("p2s1,Am2,1Ss0,", 14)},
      {"m2,4p2ASp2a1s2,0D0A", std::string("m2,4p2ASp2a1s2,\r\n", 17)},
  };
  for (const Case& c : cases) {
    dval t = read(c.text, DUTL_TEXT);
    EXPECT_EQ(write(t, DUTL_WIRE), c.wire) << c.text;
    dval w = read(c.wire, DUTL_WIRE);
    EXPECT_EQ(write(w, DUTL_TEXT), c.text);
    EXPECT_EQ(dutl_compare(&t, &w), c.text[0] == 'n' ? 2 : 0) << c.text;
  }
  // Small hexadecimal digits are accepted too.
  dval lower = read("m2,1Ss2,0aff");
  EXPECT_EQ(write(lower), "m2,1Ss2,0AFF");
}

TEST_F(ContainerTextTest, MalformedTextsAreRefusedWithTheirMessages) {
  struct Case {
    std::string text;
    int32_t id;
  };
  std::string deep_generic = std::string(300, 'o') + "a1";
  std::string deep_array;
  for (int i = 0; i < 300; i++) deep_array += "m2,1MA";
  std::string deep_comp = "p0";
  for (int i = 0, size = 1; i < 300; i++, size += 2)
    deep_comp = "p" + std::to_string(size + 1) + deep_comp;
  const Case cases[] = {
      // Arrays.
      {"m", 4404},
      {"mx", 4404},
      {"m3", 4404},
      {"m3,", 4404},
      {"m3,Aa1", 4404},
      {"m0,1", 4404},
      {"m1,0A", 4404},
      {"m999999999,1Aa1", 4404},
      {"m2,1000Aa1", 4404},
      {"m3,1Aa1", 4404},
      {"m2,1Al1,x", 4404},
      {"m2,1MAML", 4404},
      {"m2,1p0p0", 4404},
      {"m2,2Aa1", 4404},
      {"m2,4p1Ap1a1xxxxxxxx", 4404},
      {"m2,3p1Ap2a1a2", 4902},
      {"m2,3p1Lp1A", 4404},
      {"m2,1Ll3,ab", 5400},
      {"M", 5300},
      {"mR", 4404},
      {"m1,1R", 5300},
      // Tables.
      {"n", 4504},
      {"nx", 4504},
      {"n0", 4504},
      {"n0,", 4504},
      {"n0,x", 4504},
      {"n-1,0Q", 4504},
      {"n0,-1Qa1", 4504},
      {"n0,-1Qm2,1Ll1,xa1", 4504},
      {"n0,-1Qm2,1Ll1,x", 4504},
      {"n0,-1Qm2,1Ll1,xm1,1A", 4504},
      {"n0,-1QMLm2,1Aa1", 4504},
      {"n0,-1Qm3,1Ll1,xl1,xm3,1Aa1a2", 4504},
      {"n0,-1Q", 4504},
      {"N", 5300},
      {"NL", 5300},
      // Composites.
      {"p", 4902},
      {"px", 4902},
      {"p998" + std::string(998, 'A'), 4902},
      {"p2a1", 4902},
      {"p1p5a1a2a3a4a5", 4902},
      {"p1m2,1Aa1", 0},
      // Nesting beyond the cap.
      {deep_generic, 5300},
      {deep_array, 5300},
      {deep_comp, 5300},
  };
  for (const Case& c : cases) {
    for (int variant : {DUTL_TEXT, DUTL_WIRE}) {
      EXPECT_EQ(refusal(c.text, variant), c.id) << c.text.substr(0, 40) << " variant " << variant;
      if (c.id) {
        EXPECT_EQ(emi_topsev(0), 2) << c.text.substr(0, 40);
      }
    }
  }
}

TEST_F(ContainerTextTest, AnnouncedCountsAreCheckedBeforeAnythingIsAllocated) {
  // Each count needs at least one character per cell: none of these texts
  // makes the reader ask for more than a few cells.
  const char* texts[] = {"m2147483647,1A", "m1,999A", "n0,-1Qm2147483647,1L",
                         "m3,1m1000000,1Aa1"};
  for (const char* t : texts) EXPECT_EQ(refusal(t), 4404) << t;
}

// --- Random nested values -----------------------------------------------------------

struct Type {
  int bt;
  std::vector<Type> sub;  // array: element; table: key, value; composite: members
};

class Builder {
 public:
  Builder(ValueTest& t, mtxid pool, uint32_t seed) : t_(t), pool_(pool), rng_(seed) {}

  int pick(int n) { return int(rng_() % uint32_t(n)); }

  // Key types stay scalar, string, binary or small composites of those.
  Type type(int depth, bool key = false) {
    static const int scalars[] = {BT_INTEGER, BT_BOOLEAN, BT_ENUM,  BT_BSITE, BT_CV,
                                  BT_TIME,    BT_FLOAT,   BT_STRING, BT_BINARY, BT_VOID};
    int k = pick(depth >= 3 ? 2 : key ? 3 : 6);
    if (k <= 1) return {scalars[pick(10)], {}};
    if (k == 2) {
      Type c{BT_COMP, {}};
      for (int n = pick(4); n > 0; n--) c.sub.push_back(type(depth + 1, key));
      return c;
    }
    if (k == 3) return {BT_ARRAY, {type(depth + 1)}};
    if (k == 4) return {BT_TABLE, {type(depth + 1, true), type(depth + 1)}};
    return {BT_GENERIC, {}};
  }

  // The unset template of a type (composites: a set composite of templates).
  dval templ(const Type& ty) {
    switch (ty.bt) {
      case BT_STRING:
      case BT_BINARY:
      case BT_GENERIC: return unset_of(ty.bt, pool_);
      case BT_ARRAY: return t_.array_of(templ(ty.sub[0]));
      case BT_TABLE: return t_.table_of(templ(ty.sub[0]), templ(ty.sub[1]));
      case BT_COMP: {
        std::vector<dval> members;
        for (const Type& m : ty.sub) members.push_back(templ(m));
        return t_.comp(members);
      }
      default: return scalar(ty.bt, 0, false);
    }
  }

  std::string bytes() {
    std::string s;
    for (int n = pick(6); n > 0; n--) s += char(pick(4) == 0 ? "'\"`\0"[pick(4)] : pick(256));
    return s;
  }

  dval value(const Type& ty) {
    bool unset = ty.bt != BT_COMP && pick(8) == 0;
    switch (ty.bt) {
      case BT_STRING: return unset ? templ(ty) : t_.str_cell(bytes());
      case BT_BINARY: return unset ? templ(ty) : t_.bin_cell(bytes());
      case BT_FLOAT: {
        dval f = scalar(BT_FLOAT, 0, !unset);
        const float samples[] = {0.1f, -2.5f, 1e30f, 9.5367431640625e-07f, 0.0f, 3.0f};
        dval_set_float(&f, samples[pick(6)]);
        return f;
      }
      case BT_BOOLEAN: return scalar(BT_BOOLEAN, pick(2), !unset);
      case BT_VOID: return scalar(BT_VOID, 0, !unset);
      case BT_GENERIC: {
        if (unset) return templ(ty);
        dval g = pick(2) ? int_cell(int32_t(rng_())) : t_.str_cell(bytes());
        dval_set_generic(&g, 1);
        return g;
      }
      case BT_ARRAY: {
        dval a = templ(ty);
        if (unset) return a;
        EXPECT_TRUE(dary_realize(&a));
        for (int n = pick(4); n > 0; n--) t_.push(&a, {value(ty.sub[0])});
        return a;
      }
      case BT_TABLE: {
        dval tb = templ(ty);
        if (unset) return tb;
        EXPECT_TRUE(tabl_realize(&tb));
        if (pick(3) == 0) {
          EXPECT_TRUE(tabl_set_max(&tb, 1 + pick(3)));
        }
        if (pick(3) == 0) {
          dval d = value(ty.sub[1]);
          EXPECT_TRUE(tabl_set_default(&tb, &d));
        }
        for (int n = pick(5); n > 0; n--) t_.put(&tb, value(ty.sub[0]), value(ty.sub[1]));
        return tb;
      }
      case BT_COMP: {
        std::vector<dval> members;
        for (const Type& m : ty.sub) members.push_back(value(m));
        return t_.comp(members);
      }
      default: return scalar(ty.bt, int32_t(rng_()), !unset);
    }
  }

 private:
  ValueTest& t_;
  mtxid pool_;
  std::mt19937 rng_;
};

bool has_table(const Type& ty) {
  if (ty.bt == BT_TABLE) return true;
  for (const Type& s : ty.sub)
    if (has_table(s)) return true;
  return false;
}

TEST_F(ContainerTextTest, RandomNestedValuesRoundTripThroughBothVariants) {
  for (uint32_t seed = 1; seed <= 300; seed++) {
    Builder b(*this, pool, seed);
    Type ty = b.type(0);
    dval v = b.value(ty);
    std::string text = write(v, DUTL_TEXT), wire = write(v, DUTL_WIRE);
    for (int variant : {DUTL_TEXT, DUTL_WIRE}) {
      const std::string& form = variant == DUTL_TEXT ? text : wire;
      dval r = read(form, variant);
      EXPECT_EQ(write(r, variant), form) << "seed " << seed;
      // The other variant of what was read equals the other variant written.
      EXPECT_EQ(write(r, 1 - variant), variant == DUTL_TEXT ? wire : text) << "seed " << seed;
      int cmp = dutl_compare(&v, &r);
      EXPECT_TRUE(cmp == 0 || (cmp == 2 && has_table(ty))) << "seed " << seed << ": " << text;
      // A deep copy writes the same text and stands alone.
      mtxid other = MTX_OPEN(copy);
      dval c = zero_cell();
      ASSERT_TRUE(dutl_copy_into(other, &r, &c)) << "seed " << seed;
      ASSERT_TRUE(dutl_free(&r));
      // (A table's copy starts its eviction cursor afresh.)
      std::string copied = write(c, variant);
      if (has_table(ty))
        EXPECT_EQ(write(read(copied, variant), variant), copied) << "seed " << seed;
      else
        EXPECT_EQ(copied, form) << "seed " << seed;
      mtx_close(other);
    }
  }
}

}  // namespace
