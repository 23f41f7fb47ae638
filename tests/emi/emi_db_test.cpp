// The message table: its ids and their order, its end row, the stand-in list
// and a sample of stored texts.
#include "emi/emi_db.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Message numbers in table order; each range holds every number from its first
// to its last.
constexpr std::string_view kRanges =
    "2900-2913, 8500-8501, 4300-4310, 13500-13511, 13600-13605, 13700-13710, "
    "7100-7125, 7800-7807, 7200-7214, 14500-14527, 14700-14703, 14800-14805, "
    "14600-14612, 15800-15802, 15400, 3900-3907, 4900-4902, 4400-4405, 5400, "
    "5300-5301, 5000-5001, 3000-3005, 2500, 6500-6554, 4500-4504, 1400-1405, "
    "1500-1503, 1200-1203, 17000-17005, 100-101, 4100, 10500, 10502-10542, "
    "10544-10545, 17300, 7700-7724, 14300-14322, 13900-13972, 14100-14114, "
    "14200-14202, 15500, 15600-15634, 17200-17207";
// The ranges above add up to this number, 14 for 2900-2913, 2 for 8500-8501 and so on. A message
// added to the table needs a change in both places.
constexpr size_t kRows = 500;

// Spells out the range list as single ids in the order written, so "2900-2913" gives 14 entries
// and "15400" gives one. The list may hold nothing but numbers, hyphens, commas and blanks: on
// other text strtol would not advance and the loop would not end.
std::vector<int32_t> expected_ids() {
    std::vector<int32_t> ids;
    // strtol needs a terminated text, which a string_view does not promise, hence the copy.
    std::string list(kRanges);
    const char* p = list.c_str();
    while (*p) {
        char* end = nullptr;
        long first = std::strtol(p, &end, 10);
        long last = first;
        // strtol has stopped at the hyphen, so the second number is read from the character after
        // it, and end moves on past that number.
        if (*end == '-') last = std::strtol(end + 1, &end, 10);
        for (long n = first; n <= last; ++n) ids.push_back(static_cast<int32_t>(n));
        p = end;
        while (*p == ',' || *p == ' ') ++p;
    }
    return ids;
}

// Collects the ids as stored. Id 0 marks the end row and therefore cannot be used for a message.
std::vector<int32_t> table_ids() {
    std::vector<int32_t> ids;
    for (const emi_db_row* r = emi_db; r->id != 0; ++r) ids.push_back(r->id);
    return ids;
}

// Searches from the front and returns null when the id is absent, so callers test the result
// before they use the text.
const emi_db_row* find_row(int32_t id) {
    for (const emi_db_row* r = emi_db; r->id != 0; ++r)
        if (r->id == id) return r;
    return nullptr;
}

// A set drops repeated ids, which lets a test find duplicates by comparing its size with the
// number of entries walked.
std::set<int32_t> placeholder_ids() {
    std::set<int32_t> ids;
    for (const int32_t* p = emi_db_placeholders; *p != 0; ++p) ids.insert(*p);
    return ids;
}

TEST(EmiDb, IdsFollowTheRangeListInOrder) {
    std::vector<int32_t> want = expected_ids();
    // The count is checked first, so a slip in the range list shows up as such and not as a long
    // difference between two lists.
    ASSERT_EQ(want.size(), kRows);
    EXPECT_EQ(table_ids(), want);
}

TEST(EmiDb, EndsWithZeroRowAndHasNoEmptyText) {
    // The counter is declared outside the loop because it points at the end row afterwards.
    size_t n = 0;
    for (; emi_db[n].id != 0; ++n) {
        ASSERT_NE(emi_db[n].text, nullptr) << emi_db[n].id;
        EXPECT_GT(std::strlen(emi_db[n].text), 0u) << emi_db[n].id;
        // A real line break would cut the text at lookup; breaks are stored as
        // backslash and n.
        EXPECT_EQ(std::strchr(emi_db[n].text, '\n'), nullptr) << emi_db[n].id;
    }
    EXPECT_EQ(n, kRows);
    // The end row has an empty text and not a null pointer, so reading its text is still valid.
    ASSERT_NE(emi_db[n].text, nullptr);
    EXPECT_STREQ(emi_db[n].text, "");
}

TEST(EmiDb, IdsAreUniqueAndUnusedNumbersHaveNoRow) {
    std::vector<int32_t> ids = table_ids();
    EXPECT_EQ(std::set<int32_t>(ids.begin(), ids.end()).size(), ids.size());
    // 10501 and 10543 are single gaps inside the ranges, between 10500 and 10502 and between 10542
    // and 10544.
    for (int32_t id : {400, 401, 10501, 10543}) EXPECT_EQ(find_row(id), nullptr) << id;
}

TEST(EmiDb, RevisionText) {
    EXPECT_STREQ(emi_db_revision, "@(#) emi_db revision 3");
}

TEST(EmiDb, PlaceholdersAreRowsListedOnce) {
    size_t count = 0;
    for (const int32_t* p = emi_db_placeholders; *p != 0; ++p) {
        ++count;
        // An id in this list without a row in the table would refer to nothing.
        EXPECT_NE(find_row(*p), nullptr) << *p;
    }
    EXPECT_EQ(placeholder_ids().size(), count);
    EXPECT_GT(count, 0u);
    // The list has to be shorter than the table, so at least one row is not in it.
    EXPECT_LT(count, kRows);
}

TEST(EmiDb, QuotedTextsAreStoredExactly) {
    struct Case { int32_t id; const char* text; };
    // The samples cover the forms that a change to the table could easily spoil: numbered
    // arguments out of order, stored backslash and n, tabs, percent conversions, odd spellings and
    // trailing blanks.
    const Case cases[] = {
        {100, "The Kivran interpreter has run out of mtx ids."},
        {101, "Out of memory"},
        {4400, "attempt to access uninitialized data"},
        {4902, "illegal ASCII representation of Kivran data"},
        {5000, "attempt to access an unassigned generic data item"},
        {4306, "Remote function call failed: %1:%2"},
        {7205, "Object version already exists: %3,%4:%2:%1"},
        // a line break inside the text: backslash and n, stored as two characters
        {2906, "Unable to set user ID to 'zep_root':\\n set-user-id bit not set on engine executable"},
        {14517, "Dorvane:  %1\\n           (Function %2, Dorvane %3, ISAM %4)."},
        {4310, "This session cannot obtain needed virtual memory (swap space).\\n"
               "Please contact your system administrator"},
        // literal tabs
        {14518, "Oracle:  %1\t\t(Function %2)."},
        {13900, "\t\t%1 is not a model assembly object"},
        // printf-style conversions and misspellings, stored byte for byte
        {6523, "RFC address exceeds its maximun size of %d bytes.\\n   (%.50s)."},
        {6521, "IP address specified in ZEP_IP_ALT (%1) is too long.\\nCorrect format is "
               "nnn.nnn.nnn.nnn.\\nUsing defalut IP address."},
        // trailing blanks
        {14803, "The bind record is not found.  "},
        {14805, "The index of sync_time is less than 0. "},
    };
    const std::set<int32_t> stand_ins = placeholder_ids();
    for (const Case& c : cases) {
        const emi_db_row* r = find_row(c.id);
        // A missing row ends the test here, before its text is read through a null pointer.
        ASSERT_NE(r, nullptr) << c.id;
        EXPECT_STREQ(r->text, c.text) << c.id;
        // A text that is compared exactly must not be in the placeholder list, so an id that gets
        // its final text has to leave that list before it is added here.
        EXPECT_EQ(stand_ins.count(c.id), 0u) << c.id;
    }
}

}  // namespace
