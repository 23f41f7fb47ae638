// Tables: lookup, default values, eviction beyond the maximum, deletion,
// keys of different types, the integral-key cache, copies, casts from
// composites, the text form and diagnostics.
#include <iterator>
#include <map>
#include <vector>

#include "tests/kiv/container_fixture.h"

namespace {

class TablTest : public ValueTest {
 protected:
  dval str_int() { return table_of(unset_of(BT_STRING, MTXID_BAD), scalar(BT_INTEGER, 0, false)); }
  dval int_int() { return table_of(scalar(BT_INTEGER, 0, false), scalar(BT_INTEGER, 0, false)); }
  dval generic_keys() {
    return table_of(unset_of(BT_GENERIC, MTXID_BAD), scalar(BT_INTEGER, 0, false));
  }
  // The value of a key, or -1 when the lookup fails.
  int32_t get(dval* t, const dval& key) {
    dval* v = tabl_lookup(t, &key, 0);
    return v ? dval_get_ival(v) : -1;
  }
  // The text of the key as a generic key template stores it.
  std::string stored_text(const dval& key) {
    dval g = unset_of(BT_GENERIC, pool);
    dval k = key;
    EXPECT_TRUE(dutl_assign(&g, &k, 1));
    return write(g);
  }
  // Every entry is in the hash under the text of its key as stored, with
  // its slot, and the hash holds nothing else.
  void expect_hash_matches_keys(dval* t) {
    TABL* r = tabl_record(t);
    EXPECT_EQ(r->hash->count, uint32_t(r->size));
    for (int32_t i = 0; i < r->size; i++)
      EXPECT_EQ(htbl_lookup(r->hash, write(*dary_elem(&r->keys, i, 0)).c_str()),
                uintptr_t(i) + TABL_SLOT_OFFSET)
          << i;
  }
  // The keys in slot order, as texts.
  std::string keys_of(const dval* t) {
    std::string s;
    for (int32_t i = 0; i < tabl_count(t); i++) {
      dval k = zero_cell();
      EXPECT_TRUE(tabl_key_at(pool, t, i, &k));
      s += (i ? "," : "") + str_of(&k);
    }
    return s;
  }
};

TEST_F(TablTest, TextsOfFreshTables) {
  dval t = str_int();
  EXPECT_EQ(write(t), "NLA");
  put(&t, str_cell("x"), int_cell(1));
  EXPECT_EQ(write(t), "n0,-1Qm2,1Ll1,xm2,1Aa1");
  EXPECT_EQ(write(t, DUTL_WIRE), "n0,-1Qm2,1Ll1,xm2,1Aa1");
  EXPECT_EQ(std::string(dutl_type_name(&t)), "table(string,integer)");
}

TEST_F(TablTest, LookupFindsKeysAndMissingKeysGiveTheDefaultOr4501) {
  dval t = str_int();
  emi_clear(0);
  EXPECT_EQ(tabl_lookup(&t, ptr_to(str_cell("a")), 0), nullptr);
  EXPECT_EQ(emi_top(0), 4500);
  put(&t, str_cell("a"), int_cell(1));
  put(&t, str_cell("b"), int_cell(2));
  EXPECT_EQ(get(&t, str_cell("a")), 1);
  EXPECT_EQ(get(&t, str_cell("b")), 2);
  emi_clear(0);
  EXPECT_EQ(tabl_lookup(&t, ptr_to(str_cell("zz")), 0), nullptr);
  EXPECT_EQ(emi_top(0), 4501);
  EXPECT_EQ(emi_topsev(0), 2);

  std::string before = write(t);
  dval zero = int_cell(0);
  ASSERT_TRUE(tabl_set_default(&t, &zero));
  dval* v = tabl_lookup(&t, ptr_to(str_cell("zz")), 0);
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(dval_is_set(v));
  EXPECT_EQ(dval_get_ival(v), 0);
  EXPECT_EQ(tabl_count(&t), 2);
  EXPECT_EQ(write(t), "n0,-1a0" + before.substr(6));
  EXPECT_TRUE(tabl_exists(&t, ptr_to(str_cell("a"))));
  EXPECT_FALSE(tabl_exists(&t, ptr_to(str_cell("zz"))));
}

TEST_F(TablTest, EntriesBeyondTheMaximumAreEvictedInRingOrder) {
  struct Step {
    const char* key;
    const char* keys;
    int32_t lastdel;
  };
  const Step steps[] = {
      {"a", "a", -1}, {"b", "a,b", -1}, {"c", "c,b", 0},
      {"d", "c,d", 1}, {"e", "e,d", 0},  {"f", "e,f", 1},
  };
  dval t = str_int();
  ASSERT_TRUE(tabl_set_max(&t, 2));
  int32_t n = 0;
  for (const Step& s : steps) {
    put(&t, str_cell(s.key), int_cell(++n));
    EXPECT_EQ(keys_of(&t), s.keys) << "after " << s.key;
    EXPECT_EQ(tabl_record(&t)->lastdel, s.lastdel) << "after " << s.key;
    // The new entry is found with its value in its new slot.
    EXPECT_EQ(get(&t, str_cell(s.key)), n);
  }
}

TEST_F(TablTest, EvictionAfterTheTableShrankStaysInsideTheEntries) {
  dval t = str_int();
  ASSERT_TRUE(tabl_set_max(&t, 3));
  for (const char* k : {"a", "b", "c", "d", "e", "f"}) put(&t, str_cell(k), int_cell(1));
  EXPECT_EQ(keys_of(&t), "d,e,f");
  EXPECT_EQ(tabl_record(&t)->lastdel, 2);
  ASSERT_TRUE(tabl_delete(pool, &t, ptr_to(str_cell("d")), nullptr));
  ASSERT_TRUE(tabl_delete(pool, &t, ptr_to(str_cell("e")), nullptr));
  ASSERT_TRUE(tabl_set_max(&t, 1));
  put(&t, str_cell("g"), int_cell(7));
  EXPECT_EQ(keys_of(&t), "g");
  EXPECT_EQ(tabl_record(&t)->lastdel, 0);
  EXPECT_EQ(get(&t, str_cell("g")), 7);
}

TEST_F(TablTest, KeysOfDifferentTypesStayDistinct) {
  struct Key {
    dval key;
    int32_t value;  // put under the key, in this order
    int32_t found;  // found under it afterwards
  };
  dval t = generic_keys();
  dval gen_int = int_cell(1), gen_bool = scalar(BT_BOOLEAN, 1);
  dval_set_generic(&gen_int, 1);
  dval_set_generic(&gen_bool, 1);
  // A generic key template stores every key as a generic cell: a plain key
  // and the generic cell holding the same value are one key (the later put
  // wins).  Keys of different types stay distinct.
  const Key keys[] = {
      {int_cell(5), 1, 1},       {str_cell("5"), 2, 2},      {int_cell(1), 3, 7},
      {scalar(BT_BOOLEAN, 1), 4, 8}, {scalar(BT_ENUM, 1), 5, 5}, {scalar(BT_TIME, 1), 6, 6},
      {gen_int, 7, 7},           {gen_bool, 8, 8},           {bin_cell("5"), 9, 9},
  };
  for (const Key& k : keys) put(&t, k.key, int_cell(k.value));
  EXPECT_EQ(tabl_count(&t), 7);
  // Each lookup right after another key of the same word: the cache must
  // not answer for a key of another type.
  for (const Key& k : keys) EXPECT_EQ(get(&t, k.key), k.found) << write(k.key);
  for (int round = 0; round < 2; round++)
    for (const Key& k : keys) EXPECT_EQ(get(&t, k.key), k.found) << write(k.key);
  // Under an integer key template, integer 1 and boolean 1 stay apart too.
  dval ii = table_of(scalar(BT_INTEGER, 0, false), scalar(BT_INTEGER, 0, false));
  dval bi = table_of(unset_of(BT_GENERIC, MTXID_BAD), scalar(BT_INTEGER, 0, false));
  put(&ii, int_cell(1), int_cell(10));
  put(&bi, scalar(BT_BOOLEAN, 1), int_cell(20));
  put(&bi, int_cell(1), int_cell(30));
  EXPECT_EQ(get(&ii, int_cell(1)), 10);
  EXPECT_EQ(get(&bi, scalar(BT_BOOLEAN, 1)), 20);
  EXPECT_EQ(get(&bi, int_cell(1)), 30);
}

TEST_F(TablTest, TheCacheNeitherInventsNorKeepsEntries) {
  dval t = int_int();
  put(&t, int_cell(1), int_cell(10));
  // 0xABCDEF is an ordinary key, not the mark of an empty cache.
  emi_clear(0);
  EXPECT_EQ(get(&t, int_cell(0xABCDEF)), -1);
  EXPECT_EQ(emi_top(0), 4501);
  put(&t, int_cell(0xABCDEF), int_cell(20));
  EXPECT_EQ(get(&t, int_cell(0xABCDEF)), 20);
  EXPECT_EQ(get(&t, int_cell(1)), 10);
  // Clearing forgets the cached key and the ring cursor.
  ASSERT_TRUE(tabl_clear(&t));
  emi_clear(0);
  EXPECT_EQ(get(&t, int_cell(1)), -1);
  EXPECT_EQ(emi_top(0), 4501);
  EXPECT_EQ(tabl_record(&t)->lastdel, -1);
  put(&t, int_cell(1), int_cell(30));
  EXPECT_EQ(get(&t, int_cell(1)), 30);
}

TEST_F(TablTest, DeleteRemovesEntriesAndMovesTheLastIntoTheGap) {
  dval t = str_int();
  put(&t, str_cell("only"), int_cell(1));
  ASSERT_TRUE(tabl_delete(pool, &t, ptr_to(str_cell("only")), nullptr));
  EXPECT_EQ(tabl_count(&t), 0);
  EXPECT_EQ(write(t), "n0,-1Qm1,1Lm1,1A");

  for (const char* k : {"a", "b", "c"}) put(&t, str_cell(k), int_cell(k[0]));
  std::string before = write(t);
  EXPECT_TRUE(tabl_delete(pool, &t, ptr_to(str_cell("absent")), nullptr));
  EXPECT_EQ(write(t), before);
  dval got = zero_cell();
  ASSERT_TRUE(tabl_delete(pool, &t, ptr_to(str_cell("a")), &got));
  EXPECT_EQ(dval_get_ival(&got), 'a');
  EXPECT_EQ(keys_of(&t), "c,b");
  EXPECT_EQ(get(&t, str_cell("c")), 'c');
  EXPECT_EQ(get(&t, str_cell("b")), 'b');
  dval u = str_int();
  EXPECT_TRUE(tabl_delete(pool, &u, ptr_to(str_cell("a")), nullptr));
}

TEST_F(TablTest, DeletedValuesWithStorageMoveToTheDestination) {
  dval t = table_of(unset_of(BT_STRING, MTXID_BAD), unset_of(BT_STRING, MTXID_BAD));
  put(&t, str_cell("k"), str_cell("value"));
  put(&t, str_cell("l"), str_cell("other"));
  mtxid other = MTX_OPEN(other);
  dval got = zero_cell();
  ASSERT_TRUE(tabl_delete(other, &t, ptr_to(str_cell("k")), &got));
  ASSERT_TRUE(tabl_free(&t));
  EXPECT_EQ(str_of(&got), "value");
  EXPECT_EQ(dval_get_uval(&got), other);
  mtx_close(other);
}

TEST_F(TablTest, BinaryKeysAreFoundWhicheverVariantTheTableWasReadFrom) {
  dval t = table_of(unset_of(BT_BINARY, MTXID_BAD), scalar(BT_INTEGER, 0, false));
  const std::string keys[] = {std::string("\0\xff", 2), "x", "", std::string("'\"`\x80", 4)};
  int32_t n = 0;
  for (const std::string& k : keys) put(&t, bin_cell(k), int_cell(++n));
  for (int variant : {DUTL_TEXT, DUTL_WIRE}) {
    dval r = read(write(t, variant), variant);
    n = 0;
    for (const std::string& k : keys) EXPECT_EQ(get(&r, bin_cell(k)), ++n) << variant;
    EXPECT_EQ(write(r, variant), write(t, variant));
  }
}

TEST_F(TablTest, TablesReadFromTextKeepMaximumCursorAndDefault) {
  const std::string text = "n2,1a9m3,1Ll1,al1,bm3,1Aa1a2";
  dval t = read(text);
  EXPECT_EQ(tabl_count(&t), 2);
  EXPECT_EQ(tabl_record(&t)->max, 2);
  EXPECT_EQ(tabl_record(&t)->lastdel, 1);
  EXPECT_EQ(get(&t, str_cell("a")), 1);
  EXPECT_EQ(get(&t, str_cell("b")), 2);
  EXPECT_EQ(get(&t, str_cell("c")), 9);
  EXPECT_EQ(write(t), text);
  // The next insertion evicts in ring order from the cursor read.
  put(&t, str_cell("c"), int_cell(3));
  EXPECT_EQ(keys_of(&t), "c,b");
  // A table whose arrays are unset has no entries yet takes new ones.
  dval e = read("n0,-1QMLMA");
  EXPECT_EQ(tabl_count(&e), 0);
  put(&e, str_cell("x"), int_cell(1));
  EXPECT_EQ(write(e), "n0,-1Qm2,1Ll1,xm2,1Aa1");
}

TEST_F(TablTest, CopiesAreIndependentAndStartAFreshCursor) {
  dval t = read("n2,1Qm3,1Ll1,al1,bm3,1Aa1a2");
  mtxid other = MTX_OPEN(other);
  dval c = zero_cell();
  ASSERT_TRUE(dutl_copy_into(other, &t, &c));
  EXPECT_EQ(write(c), "n2,-1Qm3,1Ll1,al1,bm3,1Aa1a2");
  ASSERT_TRUE(tabl_delete(pool, &t, ptr_to(str_cell("a")), nullptr));
  EXPECT_EQ(get(&c, str_cell("a")), 1);
  EXPECT_EQ(get(&c, str_cell("b")), 2);
  // Moving the copy back into the test pool outlives its first pool.
  dval moved = str_int();
  ASSERT_TRUE(dutl_assign(&moved, &c, 0));
  EXPECT_EQ(dval_get_ptr(&c), nullptr);
  mtx_close(other);
  EXPECT_EQ(get(&moved, str_cell("b")), 2);
  EXPECT_EQ(mtx_parent(tabl_record(&moved)->mtx), pool);
}

TEST_F(TablTest, KeysValuesAndKeyAt) {
  dval t = read("n0,-1Qm3,1Ll1,al1,bm3,1Aa1a2");
  dval keys = zero_cell(), values = zero_cell(), k = zero_cell();
  ASSERT_TRUE(tabl_keys(pool, &t, &keys));
  ASSERT_TRUE(tabl_values(pool, &t, &values));
  EXPECT_EQ(write(keys), "m3,1Ll1,al1,b");
  EXPECT_EQ(write(values), "m3,1Aa1a2");
  ASSERT_TRUE(tabl_key_at(pool, &t, 1, &k));
  EXPECT_EQ(str_of(&k), "b");
  for (int32_t index : {-1, 2}) {
    emi_clear(0);
    EXPECT_FALSE(tabl_key_at(pool, &t, index, &k));
    EXPECT_EQ(emi_top(0), 4501);
  }
  dval u = str_int();
  emi_clear(0);
  EXPECT_FALSE(tabl_key_at(pool, &u, 0, &k));
  EXPECT_EQ(emi_top(0), 4500);
  ASSERT_TRUE(tabl_keys(pool, &u, &keys));
  EXPECT_EQ(write(keys), "ML");
}

TEST_F(TablTest, CompositeKeysLiveInPlaceInTheKeysArray) {
  dval t = read("n0,-1Qm3,3p1Ap1a7p1a8m3,1Ll1,xl1,y");
  dval* v = tabl_lookup(&t, ptr_to(comp({int_cell(8)})), 0);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(str_of(v), "y");
  dval k = zero_cell();
  ASSERT_TRUE(tabl_key_at(pool, &t, 1, &k));
  EXPECT_EQ(write(k), "p1a8");
  ASSERT_TRUE(tabl_delete(pool, &t, ptr_to(comp({int_cell(7)})), nullptr));
  EXPECT_EQ(write(t), "n0,-1Qm2,3p1Ap1a8m2,1Ll1,y");
  put(&t, comp({int_cell(9)}), str_cell("z"));
  EXPECT_EQ(write(t), "n0,-1Qm3,3p1Ap1a8p1a9m3,1Ll1,yl1,z");
}

TEST_F(TablTest, CastsFromComposites) {
  dval target = str_int();
  dval ok = comp({str_cell("x"), int_cell(1), str_cell("y"), int_cell(2)});
  dval* r = dutl_cast(pool, &ok, &target, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(write(*r), "n0,-1Qm3,1Ll1,xl1,ym3,1Aa1a2");
  dval_reset_tmp();

  struct Case {
    dval comp;
    int32_t id;
    const char* what;
  };
  const Case cases[] = {
      {comp({str_cell("x"), int_cell(1), str_cell("y")}), 4502, "three members"},
      {comp({int_cell(1), int_cell(2)}), 4503, "an integer key"},
      {comp({str_cell("x"), str_cell("y")}), 4503, "a string value"},
  };
  for (const Case& c : cases) {
    emi_clear(0);
    dval src = c.comp;
    EXPECT_EQ(dutl_cast(pool, &src, &target, 1), nullptr) << c.what;
    EXPECT_EQ(emi_top(0), c.id) << c.what;
    dval_reset_tmp();
  }
}

TEST_F(TablTest, DumpSizeAndTypeName) {
  dval t = read("n0,-1Qm2,1Ll1,xm2,1Aa1");
  const TABL* r = tabl_record(&t);
  std::string text = dump_text(t);
  char line[128];
  snprintf(line, sizeof line, "   mtx = %d (%d), size = 1, max = 0, lastdel = -1\n", r->mtx,
           mtx_parent(r->mtx));
  EXPECT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(mtx_parent(r->mtx), pool);
  EXPECT_EQ(dutl_size(&t), 48 + 12 + dutl_size(&r->keys) + dutl_size(&r->values));
  dval nested = read("NLMA");
  EXPECT_EQ(std::string(dutl_type_name(&nested)), "table(string,array(integer))");
}

}  // namespace

namespace {

// Integral keys are hashed as their text is built; every path into the hash
// table (insertion, lookup, copies, the reader, deletion) must agree.
TEST_F(TablTest, IntegralKeysAreFoundByEveryPath) {
  dval t = int_int();
  const std::vector<int32_t> keys = {0, -1, 7, INT32_MAX, INT32_MIN, 123456789, 40, 41, 42};
  for (size_t i = 0; i < keys.size(); i++) put(&t, int_cell(keys[i]), int_cell(int32_t(i)));
  dval copy = zero_cell();
  ASSERT_TRUE(tabl_copy_into(pool, &t, &copy));
  dval back = read(write(t));
  for (size_t i = 0; i < keys.size(); i++)
    for (dval* table : {&t, &copy, &back}) EXPECT_EQ(get(table, int_cell(keys[i])), int32_t(i)) << i;
  ASSERT_TRUE(tabl_delete(pool, &t, ptr_to(int_cell(keys[3])), nullptr));
  EXPECT_EQ(tabl_count(&t), int32_t(keys.size()) - 1);
  for (size_t i = 0; i < keys.size(); i++)
    EXPECT_EQ(tabl_exists(&copy, ptr_to(int_cell(keys[i]))) + tabl_exists(&t, ptr_to(int_cell(keys[i]))),
              i == 3 ? 1 : 2)
        << i;
}

// Integral and string keys are found without their text form being built;
// every key, of whatever type, must reach the entry (or the absence) that
// the lookup of its text form in the hash table gives.
TEST_F(TablTest, EveryKeyFindsTheEntryOfItsTextForm) {
  dval gen_int = int_cell(12), gen_str = str_cell("12"), gen_unset = unset_of(BT_GENERIC, pool);
  dval_set_generic(&gen_int, 1);
  dval_set_generic(&gen_str, 1);
  dval flt = zero_cell();
  dval_set(&flt, BT_FLOAT, INIT, MTXID_BAD, 0);
  dval_set_float(&flt, 1.5f);
  const std::vector<dval> present = {
      int_cell(12), int_cell(-1), int_cell(0), int_cell(INT32_MIN), scalar(BT_BOOLEAN, 1),
      scalar(BT_BOOLEAN, 0), scalar(BT_ENUM, 12), scalar(BT_TIME, 12), scalar(BT_CV, 12),
      gen_int, gen_str, str_cell("12"), str_cell("a12"), str_cell("l2,12"), str_cell("oa12"),
      str_cell(""), str_cell("'"), str_cell("x\"y"), str_cell("`"), str_cell("\x01"),
      str_cell("\xc3\xa9"), str_cell(std::string("a\0b", 3)), str_cell("123456789"),
      str_cell("1234567890"), str_cell(std::string(300, 'k')), unset_of(BT_STRING, pool),
      scalar(BT_INTEGER, 0, false), flt, bin_cell("12"), gen_unset,
  };
  const std::vector<dval> absent = {
      int_cell(13), scalar(BT_ENUM, 0), str_cell("13"), str_cell("a"), str_cell("l"),
      str_cell(std::string("a\0c", 3)), str_cell("\xc3\xaa"), str_cell(std::string(301, 'k')),
      scalar(BT_TIME, 13), bin_cell("13"),
  };
  // The generic key template stores every key as a generic cell, so keys
  // whose stored cells have one text are one key: each present key finds
  // the value put last under its stored text.
  dval t = generic_keys();
  std::map<std::string, int32_t> last;
  for (size_t i = 0; i < present.size(); i++) {
    put(&t, present[i], int_cell(int32_t(i)));
    last[stored_text(present[i])] = int32_t(i);
  }
  ASSERT_EQ(tabl_count(&t), int32_t(last.size()));
  dval copy = zero_cell();
  ASSERT_TRUE(tabl_copy_into(pool, &t, &copy));
  for (dval* table : {&t, &copy}) {
    TABL* r = tabl_record(table);
    for (const std::vector<dval>* keys : {&present, &absent})
      for (const dval& k : *keys) {
        uintptr_t v = htbl_lookup(r->hash, stored_text(k).c_str());
        int32_t by_text = v ? dval_get_ival(dary_elem(&r->values, int32_t(v - TABL_SLOT_OFFSET), 0)) : -1;
        int failed;
        dval* found = tabl_find(table, &k, &failed);
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(found ? dval_get_ival(found) : -1, by_text) << write(k);
        EXPECT_EQ(tabl_exists(table, &k), v != 0) << write(k);
      }
    for (const dval& k : present) EXPECT_EQ(get(table, k), last[stored_text(k)]) << write(k);
    for (const dval& k : absent) EXPECT_EQ(get(table, k), -1) << write(k);
  }
  // A string table read back from its text form finds its keys the same way.
  dval st = str_int();
  for (size_t i = 0; i < present.size(); i++)
    if (dval_get_basetype(&present[i]) == BT_STRING) put(&st, present[i], int_cell(int32_t(i)));
  dval back = read(write(st));
  for (size_t i = 0; i < present.size(); i++) {
    if (dval_get_basetype(&present[i]) == BT_STRING) {
      EXPECT_EQ(get(&back, present[i]), int32_t(i)) << i;
    }
  }
  EXPECT_EQ(get(&back, str_cell("13")), -1);
  // Deleting by a key found in parts removes its text's entry.
  ASSERT_TRUE(tabl_delete(pool, &st, ptr_to(str_cell("a12")), nullptr));
  EXPECT_EQ(htbl_lookup(tabl_record(&st)->hash, "l3,a12"), 0u);
  EXPECT_EQ(get(&st, str_cell("a12")), -1);
  EXPECT_EQ(get(&st, str_cell("12")), 11);
  EXPECT_EQ(get(&st, present[24]), 24);
}

// A key given as a plain cell to a table of generic keys is stored as the
// generic cell holding it: it is entered, found, replaced and deleted under
// that cell's text, so it names the entry of its generic twin, a delete
// leaves no entry behind that points at another key's slot, and the table
// reads back from its text form.  The same for a generic key given to a
// table of strings or integers, which stores the string or the integer.
TEST_F(TablTest, KeysAreEnteredUnderTheTextOfTheKeyAsStored) {
  auto generic = [](dval c) {
    dval_set_generic(&c, 1);
    return c;
  };
  struct Step {
    char op;  // p: put value under key, d: delete key
    int key;  // index in keys
    int32_t value;
  };
  const dval keys[] = {
      int_cell(5),  generic(int_cell(5)),  str_cell("a12"), generic(str_cell("a12")),
      str_cell("x"), generic(str_cell("x")), int_cell(7),     generic(int_cell(7)),
      scalar(BT_BOOLEAN, 1), str_cell("5"), int_cell(9),      generic(int_cell(9)),
  };
  const int n = int(std::size(keys));
  const Step steps[] = {
      {'p', 0, 1},  {'p', 3, 2},  {'p', 4, 3},  {'p', 1, 4},  {'p', 2, 5},  {'p', 6, 6},
      {'p', 8, 7},  {'p', 9, 8},  {'d', 0, 0},  {'p', 11, 9}, {'d', 3, 0},  {'p', 5, 10},
      {'p', 0, 11}, {'d', 7, 0},  {'p', 10, 12}, {'d', 4, 0}, {'d', 1, 0},  {'p', 2, 13},
  };
  dval t = generic_keys();
  std::map<std::string, int32_t> model;  // stored text -> value
  // Every key finds exactly what the model holds under its stored text.
  auto expect_model = [&](dval* table, int step) {
    expect_hash_matches_keys(table);
    EXPECT_EQ(tabl_count(table), int32_t(model.size())) << step;
    for (int k = 0; k < n; k++) {
      auto m = model.find(stored_text(keys[k]));
      EXPECT_EQ(get(table, keys[k]), m == model.end() ? -1 : m->second) << step << " " << write(keys[k]);
      EXPECT_EQ(tabl_exists(table, &keys[k]) != 0, m != model.end()) << step << " " << k;
    }
  };
  int i = 0;
  for (const Step& st : steps) {
    if (st.op == 'p') {
      put(&t, keys[st.key], int_cell(st.value));
      model[stored_text(keys[st.key])] = st.value;
    } else {
      ASSERT_TRUE(tabl_delete(pool, &t, &keys[st.key], nullptr));
      model.erase(stored_text(keys[st.key]));
    }
    expect_model(&t, i);
    emi_clear(0);
    dval back = read(write(t));
    EXPECT_EQ(emi_top(0), 0) << i;
    expect_model(&back, i);
    i++;
  }

  // A string table given a generic string stores the string.
  dval st = str_int();
  put(&st, generic(str_cell("k")), int_cell(1));
  put(&st, str_cell("k"), int_cell(2));
  put(&st, str_cell("m"), int_cell(3));
  EXPECT_EQ(tabl_count(&st), 2);
  EXPECT_EQ(get(&st, generic(str_cell("k"))), 2);
  expect_hash_matches_keys(&st);
  dval gk = generic(str_cell("k"));
  ASSERT_TRUE(tabl_delete(pool, &st, &gk, nullptr));
  expect_hash_matches_keys(&st);
  EXPECT_EQ(get(&st, str_cell("k")), -1);
  EXPECT_EQ(get(&st, str_cell("m")), 3);

  dval it = int_int();
  put(&it, generic(int_cell(7)), int_cell(1));
  put(&it, int_cell(8), int_cell(2));
  put(&it, int_cell(7), int_cell(3));
  EXPECT_EQ(tabl_count(&it), 2);
  EXPECT_EQ(write(it), "n0,-1Qm3,1Aa7a8m3,1Aa3a2");
  expect_hash_matches_keys(&it);
  emi_clear(0);
  dval back = read(write(it));
  EXPECT_EQ(emi_top(0), 0);
  EXPECT_EQ(get(&back, generic(int_cell(7))), 3);
  EXPECT_EQ(get(&back, int_cell(8)), 2);
  dval g7 = generic(int_cell(7));
  ASSERT_TRUE(tabl_delete(pool, &it, &g7, nullptr));
  expect_hash_matches_keys(&it);
  EXPECT_EQ(get(&it, int_cell(7)), -1);
  EXPECT_EQ(get(&it, int_cell(8)), 2);
}

// Lookups that repeat a string block or an integral key look in the slot
// they found last; that slot is only trusted when its key equals the key.
TEST_F(TablTest, RepeatedLookupsNeverAnswerForAnotherKey) {
  const int n = 100;
  dval t = str_int();
  std::vector<dval> keys;
  for (int i = 0; i < n; i++) {
    keys.push_back(str_cell("k" + std::to_string(i)));
    put(&t, keys[i], int_cell(i));
  }
  for (int round = 0; round < 2; round++)
    for (int i = 0; i < n; i++) EXPECT_EQ(get(&t, keys[i]), i) << i;
  // The block of a key changed in place: another key's text, then an absent one.
  auto* b = static_cast<dstr*>(keys[3].w.ptr);
  ASSERT_EQ(dstr_set(pool, b, "k7", 2), b);
  EXPECT_EQ(get(&t, keys[3]), 7);
  ASSERT_EQ(dstr_set(pool, b, "zz", 2), b);
  EXPECT_EQ(get(&t, keys[3]), -1);
  EXPECT_FALSE(tabl_exists(&t, &keys[3]));
  ASSERT_EQ(dstr_set(pool, b, "k3", 2), b);
  // A delete moves the last entry into the freed slot.
  ASSERT_TRUE(tabl_delete(pool, &t, &keys[10], nullptr));
  for (int i = 0; i < n; i++) EXPECT_EQ(get(&t, keys[i]), i == 10 ? -1 : i) << i;
  put(&t, keys[10], int_cell(1000));
  EXPECT_EQ(get(&t, keys[10]), 1000);
  EXPECT_EQ(get(&t, keys[n - 1]), n - 1);
  // Emptied, the table finds none of them.
  ASSERT_TRUE(tabl_clear(&t));
  for (int i = 0; i < n; i++) EXPECT_EQ(get(&t, keys[i]), -1) << i;

  // Integral keys of one word but different types, under a generic template.
  dval g = generic_keys();
  for (int i = 0; i < n; i++) put(&g, int_cell(i), int_cell(i));
  put(&g, scalar(BT_ENUM, 5), int_cell(-5));
  put(&g, scalar(BT_BOOLEAN, 1), int_cell(-1));
  for (int round = 0; round < 2; round++) {
    for (int i = 0; i < n; i++) EXPECT_EQ(get(&g, int_cell(i)), i) << i;
    EXPECT_EQ(get(&g, scalar(BT_ENUM, 5)), -5);
    EXPECT_EQ(get(&g, scalar(BT_BOOLEAN, 1)), -1);
    EXPECT_EQ(get(&g, scalar(BT_TIME, 5)), -1);
  }
  ASSERT_TRUE(tabl_delete(pool, &g, ptr_to(int_cell(5)), nullptr));
  EXPECT_EQ(get(&g, int_cell(5)), -1);
  EXPECT_EQ(get(&g, scalar(BT_ENUM, 5)), -5);
  expect_hash_matches_keys(&g);
}

}  // namespace
