// The template registry: equal types share one entry, nested types cost a
// key per level, and texts from outside cannot grow it without bound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "emi/emi.h"
#include "kiv/dutl.h"
#include "tests/kiv/kiv_fixture.h"

using namespace kivtest;

#if defined(__SANITIZE_ADDRESS__)
#define INTERN_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define INTERN_TEST_ASAN 1
#endif
#endif

namespace {

// Resident memory of the process in bytes.
size_t resident() {
  long pages = 0, rss = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (f) {
    if (fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = 0;
    fclose(f);
  }
  return size_t(rss) * size_t(sysconf(_SC_PAGESIZE));
}

class InternTest : public PoolTest {
 protected:
  // Reads the text in a pool of its own; the position read to, or null.
  const char* read_alone(const std::string& text) {
    mtxid p = MTX_OPEN(intern_test);
    dval c = cell();
    const char* end = dutl_asc2dval(p, text.data(), text.data() + text.size(), &c);
    mtx_close(p);
    return end;
  }
};

TEST_F(InternTest, EqualTypesShareOneTemplate) {
  const char* texts[] = {"MA", "MMA", "NLMA", "Mp2AL", "Moa3", "MMMMMMMMMMMMMMMMMMMMMMMMA"};
  for (const char* text : texts) {
    dval a = read(text), b = read(text);
    EXPECT_EQ(dval_get_ptr(&a), dval_get_ptr(&b)) << text;
    EXPECT_EQ(write(a), text);
    // The nested array inside shares its template as well.
    size_t before = dutl_template_bytes();
    read(std::string("M") + text);
    read(std::string("M") + text);
    EXPECT_LE(dutl_template_bytes() - before, size_t(256)) << text;
  }
}

TEST_F(InternTest, ValuesInTemplatesKeepTheirTexts) {
  for (const char* text : {"Ma5", "Ml2,ab", "NLa7", "MMp2a1l1,x", "Mm2,1Aa3"}) {
    dval a = read(text);
    EXPECT_EQ(write(a), text);
  }
  dval five = read("Ma5"), six = read("Ma6");
  EXPECT_NE(dval_get_ptr(&five), dval_get_ptr(&six));
}

TEST_F(InternTest, DistinctNestedTextsLeaveMemoryFlat) {
  dval known = read("MMMA");
  size_t start = resident();
  int refused = 0;
  for (int i = 0; i < 100000; i++) {
    std::string text = std::string(40, 'M') + (i % 2 ? "NA" : "") + "a" + std::to_string(i);
    if (!read_alone(text)) {
      refused++;
      EXPECT_EQ(emi_top(0), DUTL_MSG_BAD_TEXT);
      emi_clear(0);
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_LE(dutl_template_bytes(), DUTL_TEMPLATE_BUDGET);
#ifndef INTERN_TEST_ASAN
  EXPECT_LT(resident(), start + (size_t(8) << 20));
#else
  (void)start;  // the sanitizer keeps freed memory resident for a while
#endif
  // Types the registry holds are still read.
  dval again = read("MMMA");
  EXPECT_EQ(dval_get_ptr(&again), dval_get_ptr(&known));
  // Room for the tests that follow in the same process.
  dutl_set_template_budget(dutl_template_bytes() + DUTL_TEMPLATE_BUDGET);
}

TEST_F(InternTest, NestingBeyondTheLimitIsRefused) {
  std::string deep = std::string(DUTL_MAX_DEPTH, 'M') + "A";
  EXPECT_EQ(read_alone(deep), nullptr);
  EXPECT_EQ(emi_top(0), DUTL_MSG_BAD_TEXT);
  emi_clear(0);
  std::string fits = std::string(DUTL_MAX_DEPTH - 1, 'M') + "A";
  EXPECT_EQ(read_alone(fits), fits.data() + fits.size());
}

}  // namespace
