// Preference stores (reader, store, writer) and the process-wide
// preferences with their look-up order and the client-mode look-up.
#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Env.h"
#include "platform/Path.h"
#include "platform/PrefStore.h"
#include "platform/platform_errno.h"
#include "platform/pref_process.h"
#include "platform/prod.h"
#include "tests/support/sandbox.h"

namespace {

class PrefStore : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    store_ = Pref_Create(nullptr);
    ASSERT_NE(store_, nullptr);
  }
  void TearDown() override {
    Pref_Destroy(store_);
    Sandbox::TearDown();
  }
  // Reads text as the file T:\in.ini.
  int read(const std::string& text, const char* section = "Options", int level = 0) {
    // The defaults put headerless lines in Options and load entries at level 0, which Pref_Write
    // leaves out. Tests that look at written output pass PREF_LEVEL_USER or set entries at level
    // 1.
    write_file("in.ini", text);
    return Pref_Read(store_, "T:\\in.ini", section, level);
  }
  std::string written() {
    EXPECT_EQ(Pref_Write(store_, "T:\\out.ini"), 1);
    return read_file("out.ini");
  }
  std::string get(const char* section, const char* key) {
    // A null result becomes a visible marker, since a std::string cannot be built from null and a
    // missing key must differ from an empty value.
    const char* v = Pref_Get(store_, section, key);
    return v ? v : "<none>";
  }
  std::vector<std::string> keys(const char* section) {
    std::vector<std::string> out;
    // Offsets run from 0 without gaps, and the first null name ends the walk. Comments take up
    // offsets too, under the name #Comment.
    for (int i = 0; const char* k = Pref_GetOffsetName(store_, section, i); i++) out.push_back(k);
    return out;
  }
  Linklist_t* store_ = nullptr;
};

using Keys = std::vector<std::string>;

}  // namespace

TEST_F(PrefStore, ReaderFollowsTheFileForm) {
  ASSERT_EQ(read("early = before any header\n"
                 "; a comment before any header\n"
                 "[ Options ]\n"
                 "spaced   =   value with blanks   \n"
                 "list = a ; b\n"
                 "colon: c=d\n"
                 "long = first\n"
                 "   second\n"
                 "\n"
                 "\tthird\n"
                 "no separator here\n"
                 "[x\n"
                 "[]\n"
                 "# hash comment\n"
                 "! bang comment\n"
                 "[options]\n"
                 "LIST = replaced\n"
                 "[Other]\r\n"
                 "crlf = yes\r\n"
                 "last = no newline"),
            1);
  // The line stands before any header, so it lands in the section named in the read call, the same
  // one that [ Options ] then continues.
  EXPECT_EQ(get("Options", "early"), "before any header");
  EXPECT_EQ(get("Options", "spaced"), "value with blanks");
  EXPECT_EQ(get("OPTIONS", "colon"), "c=d");
  // The empty line continues the line too, adding an empty continuation.
  EXPECT_EQ(get("Options", "long"), "first second  third");
  // A header without its closing bracket makes neither a section nor an entry, and the lines after
  // it stay in the current section.
  EXPECT_EQ(get("Options", "[x"), "<none>");
  // The second [options] block reopens the first one because names ignore case, so LIST replaces
  // the earlier list.
  EXPECT_EQ(get("Options", "list"), "replaced");
  EXPECT_EQ(get("Other", "crlf"), "yes");
  EXPECT_EQ(get("Other", "last"), "no newline");
  // The replaced key moves to the end but keeps its first spelling, list. The three comments share
  // one name and all stay, each in its place among the keys.
  EXPECT_EQ(Keys({"early", "#Comment", "spaced", "colon", "long", "#Comment", "#Comment",
                  "list"}),
            keys("options"));
  EXPECT_STREQ(Pref_GetOffsetValue(store_, "Options", 1), "; a comment before any header");
  // Offset 6 is the bang comment: early, a comment, spaced, colon, long and the hash comment take
  // 0 to 5. Its text keeps the comment sign.
  EXPECT_STREQ(Pref_GetOffset(store_, "Options", 6), "#Comment=! bang comment");
  EXPECT_EQ(Pref_IsSection(store_, ""), 0);
  EXPECT_EQ(Pref_GetCount(store_, "Options"), 8);
}

// Files that once made the writer emit a file that reads back differently.
TEST_F(PrefStore, WrittenFilesReadBackAsTheyWereWritten) {
  const std::string long_value(4094, 'v');
  // The text with zero bytes is built with an explicit length, because a plain C string would end
  // at the first of them. Its 22 bytes stop just before the last newline, so the final line is
  // also read without one.
  struct Case {
    const char* what;
    std::string text;
    std::string written;
  } cases[] = {
      {"a line without a key", "[A]\n= v\nk = 1\n", "[A]\nk = 1\n"},
      {"a line with a zero byte", std::string("[A]\n\0x = 1\n# c\0d\nk = 1\n", 22), "[A]\nk = 1\n"},
      {"vertical tab and form feed", "[A]\nk\v = 1\f\n", "[A]\nk = 1\n"},
      {"an absorbed empty line", "[A]\n# note\n\n[B]\nk = 1\n", "[A]\n# note\n\n[B]\nk = 1\n"},
      {"a blank header", "[A]\n[ ]\nk = 1\n", "[A]\nk = 1\n"},
      {"a line as long as a line may be", "[A]\nk=" + long_value + "\n", "[A]\nk=" + long_value + "\n"},
  };
  // Each case goes through two rounds. The first may tidy the text, such as dropping a line
  // without a key; the second must give back exactly what the first wrote.
  for (const Case& c : cases) {
    Pref_Destroy(store_);
    store_ = Pref_Create(nullptr);
    // The user level is needed here, since entries read at level 0 would not be written and there
    // would be nothing to compare.
    ASSERT_EQ(read(c.text, nullptr, PREF_LEVEL_USER), 1) << c.what;
    const std::string once = written();
    EXPECT_EQ(once, c.written) << c.what;
    Pref_Destroy(store_);
    // A new store makes sure the second output comes from the file just written and not from
    // entries of the first round. It is also the one TearDown destroys.
    store_ = Pref_Create(nullptr);
    ASSERT_EQ(read(once, nullptr, PREF_LEVEL_USER), 1) << c.what;
    EXPECT_EQ(written(), once) << c.what;
  }
}

TEST_F(PrefStore, KeepsAValueWithSemicolonsAndSeesKeysIgnoringCase) {
  ASSERT_EQ(read("[Options]\nkey = a ; b\n"), 1);
  // A semicolon opens a comment only at the start of a line; inside a value it is ordinary text.
  EXPECT_EQ(get("Options", "key"), "a ; b");
  EXPECT_EQ(get("options", "KEY"), "a ; b");
}

TEST_F(PrefStore, LinesBeforeTheFirstHeaderNeedANamedSection) {
  // With a null section there is nowhere to put the first two lines, so the key and the comment
  // are both dropped and no Options section appears.
  ASSERT_EQ(read("lost = 1\n# lost comment\n[S]\nkept = 2\n", nullptr), 1);
  EXPECT_EQ(Pref_IsSection(store_, "Options"), 0);
  EXPECT_EQ(Keys({"kept"}), keys("S"));
}

TEST_F(PrefStore, OverLongLinesAreDroppedWholeNeverSplit) {
  const std::string big(PREF_LINE_MAX, 'v');  // with "k = " over the limit
  const std::string key(PREF_NAME_MAX + 1, 'k');
  // Three limits are tried at once: a line over the length limit, a key one character over
  // PREF_NAME_MAX, and an over-long continuation. The last is skipped by itself, so the b after it
  // still joins, giving "a b".
  ASSERT_EQ(read("[S]\nbig = " + big + "\n" + "ok = 1\n" + key + " = x\n" +
                 "joined = a\n  " + big + "\n  b\n"),
            1);
  EXPECT_EQ(Keys({"ok", "joined"}), keys("S"));
  EXPECT_EQ(get("S", "joined"), "a b");
  // A joined line stays below the limit: the continuation that would pass it is left out.
  const std::string part(PREF_LINE_MAX - 8, 'p');
  // "k = " and part come to PREF_LINE_MAX - 4 characters. Joining x with its blank makes that
  // PREF_LINE_MAX - 2, while yy with its blank would reach PREF_LINE_MAX + 1 and is left out.
  ASSERT_EQ(read("[T]\nk = " + part + "\n  x\n  yy\n"), 1);
  EXPECT_EQ(get("T", "k"), part + " x");
}

TEST_F(PrefStore, MissingFileLeavesTheStoreAsItWas) {
  ASSERT_EQ(Pref_Set(store_, "Options", "k", "v", 0), 1);
  // A failed open is reported as 0 and does not clear the store first, so entries set earlier
  // survive.
  EXPECT_EQ(Pref_Read(store_, "T:\\none.ini", "Options", 0), 0);
  EXPECT_EQ(get("Options", "k"), "v");
  EXPECT_EQ(Pref_GetCount(store_, "Options"), 1);
}

TEST_F(PrefStore, LevelsDecideWhatIsWrittenBack) {
  // Level 0 marks an entry as system and level 1 as user, and only user entries are written. Level
  // 2 makes an existing entry a user one if the value changes, and otherwise leaves its level
  // alone. Levels 3 and 7 take the new value but keep the old level. A new entry is written only
  // when set at level 1.
  struct Case {
    const char* what;
    bool exists;
    int old_level;
    const char* value;
    int level;
    bool written;
  } cases[] = {
      {"new at level 0", false, 0, "v", 0, false},
      {"new at level 1", false, 0, "v", 1, true},
      {"new at level 2", false, 0, "v", 2, false},
      {"new at level 3", false, 0, "v", 3, false},
      {"user entry set at level 0", true, 1, "v", 0, false},
      {"system entry changed at level 2", true, 0, "w", 2, true},
      {"system entry unchanged at level 2", true, 0, "old", 2, false},
      {"user entry unchanged at level 2", true, 1, "old", 2, true},
      {"user entry at level 3", true, 1, "w", 3, true},
      {"system entry at level 3", true, 0, "w", 3, false},
      {"system entry at level 7", true, 0, "w", 7, false},
  };
  for (const Case& c : cases) {
    Linklist_t* s = Pref_Create(nullptr);
    // Cases without an earlier entry start from an empty store, so that old_level plays no part in
    // them.
    if (c.exists) {
      ASSERT_EQ(Pref_Set(s, "S", "k", "old", c.old_level), 1);
    }
    ASSERT_EQ(Pref_Set(s, "S", "k", c.value, c.level), 1) << c.what;
    // The new value is readable at once in every case; the level only decides whether it reaches
    // the file.
    EXPECT_STREQ(Pref_Get(s, "S", "k"), c.value) << c.what;
    ASSERT_EQ(Pref_Write(s, "T:\\levels.ini"), 1);
    // When no entry qualifies, the section header is left out as well, so the file has no content
    // at all.
    EXPECT_EQ(read_file("levels.ini"),
              c.written ? std::string("[S]\nk = ") + c.value + "\n" : std::string())
        << c.what;
    Pref_Destroy(s);
  }
}

TEST_F(PrefStore, SettingAKeyMovesItToTheEndAndCommentsAlwaysAdd) {
  ASSERT_EQ(read("[S]\na = 1\nb = 2\nc = 3\n"), 1);
  // Setting A removes the entry a and appends a new one under the old spelling, which is why the
  // keys read b, c, a.
  ASSERT_EQ(Pref_Set(store_, "s", "A", "9", 1), 1);
  ASSERT_EQ(Pref_Set(store_, "S", "#Comment", "# one", 1), 1);
  // Comments are exempt from replacement: the same text set twice gives two entries, since a file
  // may repeat a comment line.
  ASSERT_EQ(Pref_Set(store_, "S", "#Comment", "# one", 1), 1);
  EXPECT_EQ(Keys({"b", "c", "a", "#Comment", "#Comment"}), keys("S"));
  // b and c were read at level 0, so only the key raised to level 1 and the two comments are
  // written.
  EXPECT_EQ(written(), "[S]\na = 9\n# one\n# one\n");
}

TEST_F(PrefStore, WritesUserEntriesByteForByte) {
  ASSERT_EQ(Pref_Set(store_, "Options", "system_only", "s", 0), 1);
  // Quiet holds nothing but a system entry, so neither its header nor a blank line for it may show
  // up in the output.
  ASSERT_EQ(Pref_Set(store_, "Quiet", "nothing", "to write", 0), 1);
  ASSERT_EQ(Pref_Set(store_, "Options", "#Comment", "; mine", 1), 1);
  ASSERT_EQ(Pref_Set(store_, "Options", "database", "/proj/db", 1), 1);
  ASSERT_EQ(Pref_Set(store_, "Options", "verbosity", "3", 1), 1);
  ASSERT_EQ(Pref_Set(store_, "Engine environment variables", "ZEP_HOME", "/inst", 1), 1);
  ASSERT_EQ(Pref_Set(store_, "Other", "database", "/other/db", 1), 1);
  // Sections and entries come out in the order they were added, with one blank line between
  // sections and none at the end. The database value loses its last component in Options but not
  // in Other.
  EXPECT_EQ(written(),
            "[Options]\n"
            "; mine\n"
            "database = /proj\n"
            "verbosity = 3\n"
            "\n"
            "[Engine environment variables]\n"
            "ZEP_HOME = /inst\n"
            "\n"
            "[Other]\n"
            "database = /other/db\n");
  EXPECT_STREQ(Pref_Get(store_, "Options", "database"), "/proj/db");  // kept whole
}

TEST_F(PrefStore, DatabaseIsWrittenWithoutItsDbComponentOnly) {
  // The cut needs the exact section name Options and a separator followed by db in lower case. A
  // bare db has no separator and is kept, and so is /x/DB.
  struct Case {
    const char* section;
    const char* value;
    const char* written;
  } cases[] = {
      {"Options", "/x/db", "/x"},       {"Options", "C:\\x\\db", "C:\\x"},
      {"Options", "/x/dbs", "/x/dbs"},  {"Options", "/x/DB", "/x/DB"},
      {"Options", "db", "db"},          {"options", "/x/db", "/x/db"},
      {"Options", "C:\\x /db", "C:\\x"},  // no blank left before the cut: it would not read back
      // A cut leaving a directory named db would lose a level on loading.
      {"Options", "C:\\db\\db", "C:\\db\\db"}, {"Options", "/x/db /db", "/x/db /db"},
  };
  // Every value is set at level 1, so that each case reaches the file and differs only in how the
  // value is cut.
  for (const Case& c : cases) {
    Linklist_t* s = Pref_Create(nullptr);
    ASSERT_EQ(Pref_Set(s, c.section, "database", c.value, 1), 1);
    ASSERT_EQ(Pref_Write(s, "T:\\db.ini"), 1);
    EXPECT_EQ(read_file("db.ini"),
              std::string("[") + c.section + "]\ndatabase = " + c.written + "\n")
        << c.value;
    Pref_Destroy(s);
  }
}

TEST_F(PrefStore, AStoreReadFromTheSystemFileWritesNoSections) {
  ASSERT_EQ(read("[Options]\nverbosity = 1\n# c\n[Other]\nk = v\n", "Options", 0), 1);
  // Writing still succeeds, as written() checks; it is the level 0 given to read that keeps both
  // sections out of the file.
  EXPECT_EQ(written(), "");
  // The writer does not create missing directories, so a path through one fails with 0.
  EXPECT_EQ(Pref_Write(store_, "T:\\no\\such\\dir\\out.ini"), 0);
}

TEST_F(PrefStore, TypedGettersAndTypes) {
  // The expected types are 2 for true or false in any case, 4 for text that starts as a number, 3
  // for a signed zero, 1 for other text and 0 for a missing key. Number conversion takes the
  // leading part, so 12abc gives 12, and cuts towards zero, so -1.5 gives -1. An integer too large
  // stops at 2147483647, while the real value is kept in full.
  struct Case {
    const char* value;
    int type, integer;
    double real;
    int boolean;
  } cases[] = {
      {"TRUE", 2, 0, 0, 1},    {"false", 2, 0, 0, 0},     {"True", 2, 0, 0, 1},
      {"12", 4, 12, 12, 0},    {"0", 4, 0, 0, 0},         {".5", 4, 0, 0.5, 0},
      {"-1.5", 4, -1, -1.5, 0}, {"12abc", 4, 12, 12, 0},  {"0abc", 4, 0, 0, 0},
      {"-0", 3, 0, 0, 0},      {"+00", 3, 0, 0, 0},       {"abc", 1, 0, 0, 0},
      {"", 1, 0, 0, 0},        {"99999999999", 4, 2147483647, 99999999999.0, 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Pref_Set(store_, "T", "k", c.value, 0), 1);
    EXPECT_EQ(Pref_GetType(store_, "T", "k"), c.type) << c.value;
    EXPECT_EQ(Pref_GetInteger(store_, "T", "k"), c.integer) << c.value;
    // The default 7 must not show up here: the key exists, so text that is no number, such as abc,
    // gives 0 and not the default.
    EXPECT_DOUBLE_EQ(Pref_GetRealDefault(store_, "T", "k", 7), c.real) << c.value;
    EXPECT_EQ(Pref_GetBoolean(store_, "T", "k"), c.boolean) << c.value;
  }
  EXPECT_EQ(Pref_GetType(store_, "T", "missing"), 0);
  // Defaults apply only when the key or its section is missing.
  EXPECT_EQ(Pref_GetIntegerDefault(store_, "T", "missing", 5), 5);
  EXPECT_DOUBLE_EQ(Pref_GetRealDefault(store_, "T", "missing", 2.5), 2.5);
  EXPECT_EQ(Pref_GetBooleanDefault(store_, "T", "missing", 1), 1);
  EXPECT_STREQ(Pref_GetDefault(store_, "T", "missing", "d"), "d");
  EXPECT_STREQ(Pref_GetDefault(store_, "None", "k", "d"), "d");

  ASSERT_EQ(Pref_SetInteger(store_, "T", "i", -42, 0), 1);
  ASSERT_EQ(Pref_SetReal(store_, "T", "r", 1.25, 0), 1);
  ASSERT_EQ(Pref_SetBoolean(store_, "T", "b", 1, 0), 1);
  ASSERT_EQ(Pref_SetBoolean(store_, "T", "f", 0, 0), 1);
  EXPECT_EQ(get("T", "i"), "-42");
  // Reals are stored as text with six decimals, so 1.25 becomes 1.250000 and finer digits would be
  // lost.
  EXPECT_EQ(get("T", "r"), "1.250000");
  EXPECT_EQ(get("T", "b"), "TRUE");
  EXPECT_EQ(get("T", "f"), "FALSE");
}

TEST_F(PrefStore, SectionsEntriesAndErrors) {
  // The arguments are triples of section, key and value, ended by a null section. A null key makes
  // a section without entries, as for B. The second x replaces the first and moves behind y.
  Linklist_t* s = Pref_Create("A", "x", "1", "B", nullptr, nullptr, "A", "y", "2", "A", "x", "3",
                              nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Pref_IsSection(s, "b"), 1);
  EXPECT_EQ(Pref_GetCount(s, "B"), 0);
  EXPECT_EQ(Pref_GetCount(s, "none"), 0);
  char** all = Pref_GetSection(s, "a");
  ASSERT_NE(all, nullptr);
  EXPECT_STREQ(all[0], "y=2");
  EXPECT_STREQ(all[1], "x=3");
  // The array ends with a null pointer and belongs to the caller, who gives it back through
  // Pref_FreeSection.
  EXPECT_EQ(all[2], nullptr);
  Pref_FreeSection(all);
  EXPECT_EQ(Pref_GetSection(s, "none"), nullptr);
  EXPECT_EQ(Pref_GetOffset(s, "A", 2), nullptr);
  EXPECT_EQ(Pref_IsThere(s, "A", "X"), 1);

  EXPECT_EQ(Pref_Remove(s, "A", "x"), 1);
  // Removal succeeds whether or not the key or the section exists, so callers need not look first.
  EXPECT_EQ(Pref_Remove(s, "A", "x"), 1);
  EXPECT_EQ(Pref_Remove(s, "none", "x"), 1);
  EXPECT_EQ(Pref_IsThere(s, "A", "x"), 0);

  errno = 0;
  EXPECT_EQ(Pref_Get(s, "A", "x"), nullptr);
  // The error codes tell the causes apart: ENOENT for a missing key, E2BIG for a section or key
  // name over PREF_NAME_MAX, EINVAL for a null key and EEXIST for a null store.
  EXPECT_EQ(platform_errno, ENOENT);
  const std::string long_name(PREF_NAME_MAX + 1, 'n');
  EXPECT_EQ(Pref_Set(s, long_name.c_str(), "k", "v", 0), 0);
  EXPECT_EQ(platform_errno, E2BIG);
  EXPECT_EQ(Pref_Set(s, "A", long_name.c_str(), "v", 0), 0);
  EXPECT_EQ(platform_errno, E2BIG);
  EXPECT_EQ(Pref_Set(s, "A", nullptr, "v", 0), 0);
  EXPECT_EQ(platform_errno, EINVAL);
  EXPECT_EQ(Pref_Get(nullptr, "A", "y"), nullptr);
  EXPECT_EQ(platform_errno, EEXIST);
  Pref_Destroy(s);
}

TEST_F(PrefStore, OffsetTextIsCutAtItsLimit) {
  const std::string value(2 * PREF_LINE_MAX, 'v');
  ASSERT_EQ(Pref_Set(store_, "S", "k", value.c_str(), 0), 1);
  // The limit covers the whole "key=value" text: two characters for "k=" leave PREF_LINE_MAX - 2
  // for the value.
  EXPECT_EQ(std::string(Pref_GetOffset(store_, "S", 0)), "k=" + value.substr(0, PREF_LINE_MAX - 2));
  // The stored value is not cut. Code that needs all of a long value must ask for the value alone.
  EXPECT_EQ(std::string(Pref_GetOffsetValue(store_, "S", 0)), value);
}

TEST_F(PrefStore, MergeTakesTheUserEntriesOfTheOther) {
  // Entries made through Pref_Create are at the system level, so sys stays behind in the merge.
  Linklist_t* other = Pref_Create("S", "sys", "s", nullptr);
  ASSERT_EQ(Pref_Set(other, "S", "usr", "u", 1), 1);
  ASSERT_EQ(Pref_Set(other, "New", "n", "1", 1), 1);
  // The same key starts at level 0 in the target. After the merge it has the other store's value
  // and is written, so the user level comes across with it.
  ASSERT_EQ(Pref_Set(store_, "S", "usr", "old", 0), 1);
  ASSERT_EQ(Pref_Merge(store_, other), 1);
  EXPECT_EQ(get("S", "sys"), "<none>");
  EXPECT_EQ(written(), "[S]\nusr = u\n\n[New]\nn = 1\n");
  // Merging a store into itself is accepted and reports success.
  EXPECT_EQ(Pref_Merge(store_, store_), 1);
  Pref_Destroy(other);
}

// ---------------------------------------------------------------------------
// The process-wide preferences.

namespace {

// Works on the one store shared by the whole process. A test writes its system and user files
// first and then calls pref_Init, which reads them.
class Prefs : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    std::filesystem::create_directories(host("user"));
    // The user file must be chosen before pref_Init, or the preferences would be read from and
    // saved to the default place outside the sandbox.
    ASSERT_EQ(pref_SetFile("T:\\user\\zep.ini"), 1);
  }
  void system_file(const std::string& text) { write_file("home/etc/zep.ini", text); }
  void user_file(const std::string& text) { write_file("user/zep.ini", text); }
  std::string get(const char* section, const char* key) {
    const char* v = pref_Get(section, key);
    return v ? v : "<none>";
  }
};

}  // namespace

TEST_F(Prefs, LooksUpUserFileThenSystemFileThenProgramThenBuiltIn) {
  // The system file's lines before a header count as Options, so no header is needed for the first
  // two.
  system_file("option_separators = sys\n"
              "verbosity = 1\n"
              "[Startup information]\n"
              "EngineType = sys\n");
  user_file("[Options]\n"
            "verbosity: 3\n");
  // Program defaults come as triples ended by null, and a later one beats an earlier one for the
  // same key. Both files beat them: option_separators stays sys, and verbosity is 3 from the user
  // file although the system file says 1.
  ASSERT_EQ(pref_Init("Options", "make_format", "prog", "Options", "option_separators",
                      "prog", "Options", "verbosity", "prog", "Options", "make_format",
                      "prog2", nullptr),
            1);
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"Options", "focus_asm", "KV/model/KV/1"},   // built in
      {"Options", "make_format", "prog2"},         // the later program default
      {"Options", "option_separators", "sys"},     // system file, lines before a header
      {"Startup information", "EngineType", "sys"},
      {"Options", "verbosity", "3"},               // user file
  };
  for (const Case& c : cases) EXPECT_EQ(get(c.section, c.key), c.value) << c.key;
  EXPECT_EQ(pref_GetInteger("Options", "verbosity"), 3);
  EXPECT_EQ(pref_GetType("Options", "verbosity"), 4);
  // The chosen path is also published in the environment, where other code can find it.
  EXPECT_STREQ(Env_Get("ZEP_PREF_FILE"), "T:\\user\\zep.ini");
}

TEST_F(Prefs, BuiltInDefaults) {
  ASSERT_EQ(pref_Init(nullptr), 1);
  // The extra zeroed byte keeps the name terminated even at its full length.
  char host[PREF_HOSTNAME_MAX + 1] = {};
  ASSERT_EQ(gethostname(host, sizeof host), 0);
  EXPECT_EQ(get("Options", "engine_host"), host);
  EXPECT_EQ(get("Options", "database"), "/database");
  EXPECT_EQ(get("Options", "initial_role"), "");
  // The value comes back as stored: neither ${ZEP_HOME} nor the %s places are filled in by the
  // look-up.
  EXPECT_EQ(get("Startup information", "Command"), "${ZEP_HOME}/bin/util/zep_seng %s %s %s %s");
  EXPECT_EQ(get("UNIX information", "User"), Env_GetUserName());
  const char* home = Path_GetHome(nullptr);
  EXPECT_EQ(get("UNIX information", "Home"), home ? home : "<none>");
  EXPECT_EQ(get("Engine environment variables", "ZEP_HOME"), "/home");  // from T:\home
  // The order is part of what is checked, since callers can reach entries by offset; Proj.width,
  // for instance, is at offset 7.
  const std::vector<std::string> options = {
      "database",      "focus_asm",      "initial_role", "verbosity",
      "ui_database_dir", "pt_only_mode", "engine_host",  "Proj.width",
      "Proj.height",   "Message.width",  "Message.height", "Hist.width",
      "Hist.height",   "Object.shadowThickness", "remote_client", "DefaultFontHeight",
      "option_separators", "make_format"};
  // The count must match before the loop, or an offset past the end would give a null name.
  ASSERT_EQ(pref_GetCount("Options"), static_cast<int>(options.size()));
  for (size_t i = 0; i < options.size(); i++)
    EXPECT_STREQ(pref_GetOffsetName("Options", static_cast<int>(i)), options[i].c_str());
  EXPECT_STREQ(pref_GetOffset("Options", 7), "Proj.width=610");
  EXPECT_EQ(pref_GetBoolean("Options", "remote_client"), 1);
  EXPECT_EQ(pref_GetInteger("Options", "DefaultFontHeight"), 14);
  // Nothing built in is written back.
  ASSERT_EQ(pref_Write(nullptr), 1);
  EXPECT_EQ(read_file("user/zep.ini"), "");
}

TEST_F(Prefs, ClientModeTriesCliKeysFirstInPrefGetOnly) {
  // The two keys lie on either side of the limit, which counts the key without its Cli. prefix. At
  // PREF_CLI_KEY_MAX the client key is found; one character more and only the plain key is tried.
  const std::string at_limit(PREF_CLI_KEY_MAX, 'k'), over(PREF_CLI_KEY_MAX + 1, 'k');
  system_file("engine_host = plain\n"
              "Cli.engine_host = client\n"
              "flag = FALSE\n"
              "Cli.flag = TRUE\n"
              "Cli.only_cli = c\n" +
              at_limit + " = plain\nCli." + at_limit + " = client\n" + over +
              " = plain\nCli." + over + " = client\n");
  ASSERT_EQ(pref_Init(nullptr), 1);
  EXPECT_EQ(get("Options", "engine_host"), "plain");  // not in client mode
  // The mode is looked at on each look-up, so switching it takes effect without another pref_Init.
  prod_SetModeTty(1);
  EXPECT_EQ(get("Options", "engine_host"), "client");
  EXPECT_EQ(get("Options", "flag"), "TRUE");
  // Typed getters and pref_IsThere skip the Cli. key. The same flag therefore reads TRUE as text
  // and 0 as a boolean.
  EXPECT_EQ(pref_GetBoolean("Options", "flag"), 0);
  EXPECT_EQ(get("Options", "only_cli"), "c");
  EXPECT_EQ(pref_IsThere("Options", "only_cli"), 0);
  EXPECT_EQ(get("Options", at_limit.c_str()), "client");
  EXPECT_EQ(get("Options", over.c_str()), "plain");
  EXPECT_EQ(get("Options", "verbosity"), "0");  // no Cli. key: the key itself
  // Only mode 1 counts as client mode here; mode 2 gives the plain value again.
  prod_SetModeTty(2);
  EXPECT_EQ(get("Options", "engine_host"), "plain");
}

TEST_F(Prefs, WriteSavesTheUserLevelIncludingTheDatabaseWithoutDb) {
  system_file("verbosity = 1\n[Branding]\nProduct_name = Sys\n");
  // The comment stands before the first header, so it becomes an entry of Options and is written
  // back below that header.
  user_file("# my settings\n"
            "[Options]\n"
            "database = /proj\n"
            "[Mine]\n"
            "k = v\n");
  ASSERT_EQ(pref_Init(nullptr), 1);
  ASSERT_EQ(pref_FixDatabase(), 1);
  // The store holds the path with db added and the writer takes it off again, so the file keeps
  // /proj and repeated loading and saving does not make the path grow.
  EXPECT_EQ(get("Options", "database"), "/proj/db");
  ASSERT_EQ(pref_Set("Options", "verbosity", "2", 2), 1);      // changed: now written
  ASSERT_EQ(pref_SetInteger("Options", "Proj.width", 610, 2), 1);  // unchanged: not written
  ASSERT_EQ(pref_SetBoolean("Mine", "b", 1, 1), 1);
  ASSERT_EQ(pref_Write(""), 1);
  // verbosity follows database because changing a key moves it to the end. Branding is missing, as
  // its only entry came from the system file.
  EXPECT_EQ(read_file("user/zep.ini"),
            "[Options]\n"
            "# my settings\n"
            "database = /proj\n"
            "verbosity = 2\n"
            "\n"
            "[Mine]\n"
            "k = v\n"
            "b = TRUE\n");
  ASSERT_EQ(pref_Write("T:\\copy.ini"), 1);
  EXPECT_EQ(read_file("copy.ini"), read_file("user/zep.ini"));
}

TEST_F(Prefs, FixDatabaseAddsTheDbSubdirectoryOnce) {
  // The subdirectory is added with a forward slash even after a path with backslashes. Adding it
  // also raises the entry to the user level, which is why the first two cases are written although
  // they were set at level 0.
  struct Case {
    const char* value;
    const char* fixed;
    const char* written;
  } cases[] = {
      {"/proj", "/proj/db", "[Options]\ndatabase = /proj\n"},
      {"C:\\proj", "C:\\proj/db", "[Options]\ndatabase = C:\\proj\n"},
      {"/proj/db", "/proj/db", ""},  // already there: left at the system level
  };
  ASSERT_EQ(pref_Init(nullptr), 1);
  for (const Case& c : cases) {
    // Setting the value at level 0 takes away the user level left by the case before, so each case
    // starts alike.
    ASSERT_EQ(pref_Set("Options", "database", c.value, 0), 1);
    ASSERT_EQ(pref_FixDatabase(), 1);
    EXPECT_EQ(get("Options", "database"), c.fixed);
    ASSERT_EQ(pref_Write(nullptr), 1);
    EXPECT_EQ(read_file("user/zep.ini"), c.written) << c.value;
  }
  const std::string too_long(PREF_DATABASE_MAX + 1, 'd');
  ASSERT_EQ(pref_Set("Options", "database", too_long.c_str(), 0), 1);
  errno = 0;
  // One character over the limit makes the call fail, and the value stays as it was, neither cut
  // nor extended.
  EXPECT_EQ(pref_FixDatabase(), 0);
  EXPECT_EQ(platform_errno, E2BIG);
  EXPECT_EQ(get("Options", "database"), too_long);
}

TEST_F(Prefs, SectionsThroughTheProcessWideStore) {
  user_file("[List]\na = 1\n; note\nb = 2\n");
  ASSERT_EQ(pref_Init(nullptr), 1);
  // The section is found whatever its case. Comments appear in the list as #Comment entries, so a
  // caller that wants only settings has to skip them.
  char** all = pref_GetSection("list");
  ASSERT_NE(all, nullptr);
  EXPECT_STREQ(all[0], "a=1");
  EXPECT_STREQ(all[1], "#Comment=; note");
  EXPECT_STREQ(all[2], "b=2");
  EXPECT_EQ(all[3], nullptr);
  pref_FreeSection(all);
  EXPECT_STREQ(pref_GetOffsetValue("List", 2), "2");
  EXPECT_EQ(pref_GetBooleanDefault("List", "none", 1), 1);
}

TEST(PrefFile, DefaultUserFileFollowsTheSystem) {
  setenv("USERPROFILE", "C:\\Users\\me", 1);
  ASSERT_EQ(pref_SetFile(nullptr), 1);
  EXPECT_STREQ(Env_Get("ZEP_PREF_FILE"), "C:\\Users\\me\\zep.ini");
  // USERPROFILE is still set at this point, but it is used only when the system reports itself as
  // Windows NT.
  Env_SetUname("IRIX64", "6.5", "01");  // not Windows NT: the fallback directory
  ASSERT_EQ(pref_SetFile(nullptr), 1);
  EXPECT_STREQ(Env_Get("ZEP_PREF_FILE"), "C:\\zep.ini");
}

TEST(PrefFile, LookupsBeforeInitFail) {
  errno = 0;
  // Nothing can be looked up or set before pref_Init has made the store, so this test must start
  // without one left by an earlier test.
  EXPECT_EQ(pref_Get("Options", "database"), nullptr);
  EXPECT_EQ(platform_errno, EEXIST);
  EXPECT_EQ(pref_Set("Options", "database", "x", 1), 0);
}
