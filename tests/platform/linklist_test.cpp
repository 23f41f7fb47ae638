/*
 * Exercises the linked list through its C interface and, where the interface would hide a broken
 * link, by reading head, tail, cursor and node fields directly. The fixture makes one list before
 * each test and destroys it afterwards, together with a second list if the test made one. The
 * cursor is the state that calls share: moves, searches and removals leave it somewhere for the
 * next call, so the order of calls inside a test matters. Failure is a return of 0 or -1 with a
 * reason in errno. Elements are held either as the caller's pointer or as a copy owned by the
 * list, and the tests check that this difference survives copying and moving.
 */
#include "platform/Linklist.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/capture.h"

namespace {

// A list of the given texts kept by pointer.
class Linklist : public ::testing::Test {
 protected:
  // Create refuses a handle that already holds a list, so list_ must start as nullptr. A fatal
  // failure here keeps the test body from running without a list.
  void SetUp() override { ASSERT_EQ(Linklist_Create(&list_, "test list"), 1); }
  // A test may have destroyed other_ itself, which leaves nullptr in it, and Destroy reports a
  // null list as an error, hence the checks. Local arrays of the test body are already gone at
  // this point, so destroying a list must not touch elements kept by pointer.
  void TearDown() override {
    if (list_ != nullptr) Linklist_Destroy(&list_);
    if (other_ != nullptr) Linklist_Destroy(&other_);
  }
  // The list takes a plain pointer, so const is cast away; nothing may write through these
  // elements. A failed ASSERT returns from this helper alone, and the calling test goes on.
  void add(std::initializer_list<const char*> texts) {
    for (const char* t : texts) ASSERT_EQ(Linklist_Add(list_, const_cast<char*>(t)), 1);
  }
  // The elements from the head, read as texts.
  static std::vector<std::string> texts(Linklist_t* list) {
    std::vector<std::string> out;
    // The walk uses next links and leaves the cursor alone, so it can be called between cursor
    // checks. It does not notice a wrong prev link.
    for (Linklist_Node* n = list->head; n != nullptr; n = n->next) {
      out.emplace_back(static_cast<const char*>(n->data));
    }
    return out;
  }
  static std::string current(Linklist_t* list) {
    void* data = nullptr;
    // Get fails when no node is current, for example in an empty list or after the tail was
    // removed.
    if (!Linklist_Get(list, &data)) return "<none>";
    return static_cast<const char*>(data);
  }
  Linklist_t* list_ = nullptr;
  Linklist_t* other_ = nullptr;
};

using Strings = std::vector<std::string>;

}  // namespace

TEST_F(Linklist, CreateKeepsThirtyTwoCharactersAndRefusesAHeldHandle) {
  EXPECT_STREQ(list_->name, "test list");
  Linklist_t* before = list_;
  add({"a"});
  // Overwriting the held pointer would lose the first list with its element, so the call must fail
  // and leave both as they were.
  EXPECT_EQ(Linklist_Create(&list_, "again"), 0);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(list_, before);
  EXPECT_EQ(Linklist_Count(list_), 1);

  // Forty characters go in and thirty-two come back: a long name is cut, not refused. Reading it
  // as a C string also needs a zero byte after the thirty-second character.
  ASSERT_EQ(Linklist_Create(&other_, std::string(40, 'n').c_str()), 1);
  EXPECT_EQ(std::string(other_->name), std::string(32, 'n'));
  ASSERT_EQ(Linklist_Destroy(&other_), 1);
  EXPECT_EQ(other_, nullptr);
}

// A list is bad when it is null or carries the wrong magic number. EEXIST is 17 on Linux, which is
// the number in the test's name.
TEST_F(Linklist, BadListsFailWithSeventeen) {
  Linklist_t forged{};
  forged.magic = 54321;
  for (Linklist_t* bad : {static_cast<Linklist_t*>(nullptr), &forged}) {
    void* data = nullptr;
    // Cleared so that the EEXIST seen next must come from this call and not from the one before.
    errno = 0;
    EXPECT_EQ(Linklist_Count(bad), -1);
    EXPECT_EQ(errno, EEXIST);
    errno = 0;
    EXPECT_EQ(Linklist_Add(bad, &data), 0);
    EXPECT_EQ(errno, EEXIST);
    errno = 0;
    EXPECT_EQ(Linklist_GetFirst(bad, &data), 0);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(Linklist_Apply(bad, [](void*) { return 0; }), -1);
    // list_ is a valid but empty source, which alone would give ENOENT; the bad target therefore
    // has to be noticed first.
    EXPECT_EQ(Linklist_CopyAll(list_, bad), 0);
    EXPECT_EQ(errno, EEXIST);
    Linklist_t* handle = bad;
    EXPECT_EQ(Linklist_Destroy(&handle), 0);
    EXPECT_EQ(errno, EEXIST);
  }
  // The forged list lives on the stack, so a refused Destroy must neither free it nor write to it.
  EXPECT_EQ(forged.magic, 54321u);
}

TEST_F(Linklist, CountAndCursorMoves) {
  EXPECT_EQ(Linklist_Count(list_), 0);
  EXPECT_EQ(Linklist_First(list_), 1);  // no node is no error
  EXPECT_EQ(current(list_), "<none>");
  errno = 0;
  EXPECT_EQ(Linklist_Next(list_), 0);
  EXPECT_EQ(errno, ENOENT);

  // Adding to a list that has a cursor leaves the cursor alone, so after three adds it is still on
  // "a" and not on "c".
  add({"a", "b", "c"});
  EXPECT_EQ(Linklist_Count(list_), 3);
  EXPECT_EQ(current(list_), "a");  // the first node of an empty list is current
  EXPECT_EQ(Linklist_Next(list_), 1);
  EXPECT_EQ(current(list_), "b");
  EXPECT_EQ(Linklist_Last(list_), 1);
  // At either end a move fails with ENOENT and does not wrap round or unset the cursor.
  EXPECT_EQ(Linklist_Next(list_), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(current(list_), "c");  // the cursor stays
  EXPECT_EQ(Linklist_Prev(list_), 1);
  EXPECT_EQ(current(list_), "b");
  EXPECT_EQ(Linklist_First(list_), 1);
  EXPECT_EQ(Linklist_Prev(list_), 0);
  EXPECT_EQ(errno, ENOENT);

  void* data = nullptr;
  // Positions count from 0: 2 is the third and last element, and 3 is already outside.
  EXPECT_EQ(Linklist_GetAt(list_, 2, &data), 1);
  EXPECT_STREQ(static_cast<char*>(data), "c");
  EXPECT_EQ(Linklist_Goto(list_, 3), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(Linklist_GetLast(list_, &data), 1);
  EXPECT_STREQ(static_cast<char*>(data), "c");
  // The reading calls move the cursor too: GetLast goes to "c", so GetPrev steps back to "b".
  EXPECT_EQ(Linklist_GetPrev(list_, &data), 1);
  EXPECT_STREQ(static_cast<char*>(data), "b");
  EXPECT_EQ(Linklist_GetFirst(list_, &data), 1);
  EXPECT_EQ(Linklist_GetNext(list_, &data), 1);
  EXPECT_STREQ(static_cast<char*>(data), "b");
}

TEST_F(Linklist, InsertGoesBeforeTheCursor) {
  char x[] = "x", y[] = "y", z[] = "z", h[] = "h";
  ASSERT_EQ(Linklist_Insert(list_, x), 1);  // empty: head, tail and cursor
  EXPECT_EQ(current(list_), "x");
  // The cursor is on "x" and the list becomes x, b. Inserting "h" therefore puts it in front of
  // "x", and the cursor stays on "x" instead of following the new node.
  add({"b"});
  ASSERT_EQ(Linklist_Insert(list_, h), 1);  // before the head: new head
  EXPECT_EQ(texts(list_), (Strings{"h", "x", "b"}));
  EXPECT_EQ(current(list_), "x");
  Linklist_Last(list_);
  ASSERT_EQ(Linklist_Insert(list_, y), 1);
  EXPECT_EQ(texts(list_), (Strings{"h", "x", "y", "b"}));
  EXPECT_EQ(current(list_), "b");

  // No cursor in a non-empty list: appended, and the cursor stays unset.
  Linklist_Remove(list_);
  // Removing the tail "b" leaves h, x, y without a current node; the case below depends on this.
  ASSERT_EQ(list_->cursor, nullptr);
  ASSERT_EQ(Linklist_Insert(list_, z), 1);
  EXPECT_EQ(texts(list_), (Strings{"h", "x", "y", "z"}));
  EXPECT_EQ(list_->cursor, nullptr);
  // texts() follows next links alone, so the prev link of the appended node is checked here.
  EXPECT_EQ(list_->tail->prev->next, list_->tail);

  const char copy[] = "copy";
  Linklist_First(list_);
  // The size is 5, terminator included; without it the stored copy could not be read back as text.
  ASSERT_EQ(Linklist_InsertCopy(list_, copy, sizeof copy), 1);
  // Inserting left the cursor on "h", so it has to move back one node before the copy can be asked
  // about.
  Linklist_First(list_);
  uint32_t size = 0;
  EXPECT_EQ(Linklist_IsCopy(list_, &size), 1);
  EXPECT_EQ(size, sizeof copy);
  EXPECT_EQ(current(list_), "copy");
}

TEST_F(Linklist, RemoveFixesEndsAndMovesTheCursorOn) {
  add({"a", "b", "c"});
  // Position 1 is "b". Its removal passes the cursor to the next node, "c", so repeated calls
  // remove from there to the end.
  Linklist_Goto(list_, 1);
  ASSERT_EQ(Linklist_Remove(list_), 1);
  EXPECT_EQ(texts(list_), (Strings{"a", "c"}));
  EXPECT_EQ(current(list_), "c");
  ASSERT_EQ(Linklist_Remove(list_), 1);  // the tail: no cursor afterwards
  EXPECT_EQ(list_->cursor, nullptr);
  EXPECT_STREQ(static_cast<char*>(list_->tail->data), "a");
  errno = 0;
  // The list still holds "a", but without a cursor neither Next nor Remove has a node to work on,
  // and both fail.
  EXPECT_EQ(Linklist_Next(list_), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(Linklist_Remove(list_), 0);
  EXPECT_EQ(errno, ENOENT);
  Linklist_First(list_);
  ASSERT_EQ(Linklist_Remove(list_), 1);
  // Both ends must be cleared with the last node; a tail left behind would point to a removed node
  // when "d" is added below.
  EXPECT_EQ(list_->head, nullptr);
  EXPECT_EQ(list_->tail, nullptr);

  add({"d", "e"});
  EXPECT_EQ(Linklist_RemoveAll(list_), 1);
  EXPECT_EQ(Linklist_Count(list_), 0);
  // Emptying an empty list succeeds, unlike Remove, which needs a current node.
  EXPECT_EQ(Linklist_RemoveAll(list_), 1);
}

TEST_F(Linklist, OwnedCopiesAreCopiedAndFreedByTheList) {
  char source[] = "owned";
  ASSERT_EQ(Linklist_AddCopy(list_, source, sizeof source), 1);
  // Seven bytes are the six letters of "second" and the terminator. PushCopy appends, as AddCopy
  // does.
  ASSERT_EQ(Linklist_PushCopy(list_, "second", 7), 1);
  source[0] = 'X';  // the list holds its own copy
  EXPECT_EQ(texts(list_), (Strings{"owned", "second"}));
  Linklist_First(list_);
  uint32_t size = 99;
  EXPECT_EQ(Linklist_IsCopy(list_, &size), 1);
  EXPECT_EQ(size, sizeof source);
  char buffer[16] = {};
  EXPECT_EQ(Linklist_GetCopy(list_, buffer, sizeof source), 1);
  EXPECT_STREQ(buffer, "owned");
  // Never read past the end of an owned copy.
  EXPECT_EQ(Linklist_GetCopy(list_, buffer, sizeof buffer), 0);
  // The buffer has room for 16 bytes, but the element has 6; the size asked for is measured
  // against the element.
  EXPECT_EQ(errno, EINVAL);

  char kept[] = "kept";
  Linklist_Push(list_, kept);
  Linklist_Last(list_);
  // A value that no answer here would give, so that the 0 below proves the size was written.
  size = 99;
  EXPECT_EQ(Linklist_IsCopy(list_, &size), 0);
  // IsCopy returns 0 both for a kept element and for a missing cursor. errno tells them apart: 0
  // for the first, ENOENT for the second.
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(size, 0u);
  Linklist_Remove(list_);
  EXPECT_EQ(Linklist_IsCopy(list_, &size), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_STREQ(kept, "kept");  // a kept element is not freed
}

TEST_F(Linklist, PopRefusesOwnedCopiesAndPopCopyTakesThem) {
  char a[] = "a";
  Linklist_Push(list_, a);
  ASSERT_EQ(Linklist_PushCopy(list_, "copy", 5), 1);
  Linklist_First(list_);
  void* data = nullptr;
  errno = 0;
  // Pop looks at the tail, not at the cursor: "a" is current and kept by pointer, yet the call
  // fails because the tail is an owned copy.
  EXPECT_EQ(Linklist_Pop(list_, &data), 0);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(Linklist_Count(list_), 2);
  EXPECT_EQ(current(list_), "a");  // the list is unchanged, cursor included

  char buffer[5] = {};
  ASSERT_EQ(Linklist_PopCopy(list_, buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "copy");
  // With the copy gone, the kept element is the tail, and Pop returns the very pointer that was
  // pushed.
  ASSERT_EQ(Linklist_Pop(list_, &data), 1);
  EXPECT_EQ(data, a);
  EXPECT_EQ(Linklist_Count(list_), 0);
  EXPECT_EQ(Linklist_Pop(list_, &data), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(Linklist_PopCopy(list_, buffer, sizeof buffer), 0);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(Linklist, FindOperations) {
  char ab[] = "ab", abc[] = "abc", b[] = "b";
  Linklist_Add(list_, ab);
  Linklist_Add(list_, abc);
  Linklist_Add(list_, b);

  EXPECT_EQ(Linklist_FindString(list_, "abc"), 1);
  EXPECT_EQ(list_->cursor->data, abc);
  EXPECT_EQ(Linklist_FindNextString(list_, "abc"), 1);  // the cursor's node counts
  // The whole text must match, so neither "ab" nor "abc" is found for "a".
  EXPECT_EQ(Linklist_FindString(list_, "a"), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(list_->cursor->data, b);  // left on the tail

  // Two characters of "abz" are compared, so "ab" matches although the third differs.
  EXPECT_EQ(Linklist_FindPrefix(list_, "abz", 2), 1);
  EXPECT_EQ(list_->cursor->data, ab);
  // FindNextPrefix starts with the current node, so without this step it would find "ab" again.
  Linklist_Next(list_);
  EXPECT_EQ(Linklist_FindNextPrefix(list_, "abz", 2), 1);
  EXPECT_EQ(list_->cursor->data, abc);
  EXPECT_EQ(Linklist_FindPrefix(list_, "ab", 0), 0);  // length 0 finds nothing
  EXPECT_EQ(errno, ENOENT);

  EXPECT_EQ(Linklist_FindData(list_, b), 1);
  EXPECT_EQ(list_->cursor->data, b);
  EXPECT_EQ(Linklist_FindData(list_, "ab"), 0);  // another pointer to the same text

  // A match is reported by 0, as strcmp does. With two as the argument, "ab" has length 2 and
  // gives 1, while "abc" has length 3 and gives 0.
  auto longer_than = [](const void* data, const void* arg) {
    return strlen(static_cast<const char*>(data)) > *static_cast<const size_t*>(arg) ? 0 : 1;
  };
  const size_t two = 2;
  EXPECT_EQ(Linklist_Find(list_, longer_than, &two), 1);
  EXPECT_EQ(list_->cursor->data, abc);

  Linklist_t* empty = nullptr;
  ASSERT_EQ(Linklist_Create(&empty, "empty"), 1);
  EXPECT_EQ(Linklist_FindString(empty, "x"), 0);
  EXPECT_EQ(errno, ENOENT);
  Linklist_Destroy(&empty);
}

TEST_F(Linklist, CopyAndMoveKeepHowElementsAreHeld) {
  ASSERT_EQ(Linklist_Create(&other_, "other"), 1);
  char kept[] = "kept";
  Linklist_Add(list_, kept);
  Linklist_AddCopy(list_, "copy", 5);

  Linklist_Last(list_);
  // The copied element is appended to the target and stays in the source.
  ASSERT_EQ(Linklist_CopyCurrent(list_, other_), 1);
  EXPECT_EQ(other_->tail->owns_copy, 1);
  EXPECT_EQ(other_->tail->copy_size, 5u);
  EXPECT_NE(other_->tail->data, list_->tail->data);  // a copy of its own
  Linklist_First(list_);
  // The source loses the node, and the target receives it with its original pointer and without
  // ownership.
  ASSERT_EQ(Linklist_MoveCurrent(list_, other_), 1);
  EXPECT_EQ(other_->tail->data, kept);  // the same pointer
  EXPECT_EQ(other_->tail->owns_copy, 0);
  EXPECT_EQ(texts(list_), (Strings{"copy"}));
  EXPECT_EQ(texts(other_), (Strings{"copy", "kept"}));

  ASSERT_EQ(Linklist_CopyAll(other_, list_), 1);
  EXPECT_EQ(texts(list_), (Strings{"copy", "copy", "kept"}));
  // The target had two elements and receives three at its end, in their order; the source is left
  // empty but usable.
  ASSERT_EQ(Linklist_MoveAll(list_, other_), 1);
  EXPECT_EQ(Linklist_Count(list_), 0);
  EXPECT_EQ(texts(other_), (Strings{"copy", "kept", "copy", "copy", "kept"}));

  // From an empty list; onto itself.
  errno = 0;
  EXPECT_EQ(Linklist_CopyAll(list_, other_), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(Linklist_CopyCurrent(list_, other_), 0);
  EXPECT_EQ(errno, ENOENT);
  // The walk has to stop at the tail that was there at the start. Following next until null would
  // keep meeting the nodes it has just appended; instead 5 elements become 10.
  ASSERT_EQ(Linklist_CopyAll(other_, other_), 1);
  EXPECT_EQ(Linklist_Count(other_), 10);
  // Moving a list onto itself is refused before anything is unlinked, so all 10 elements remain.
  EXPECT_EQ(Linklist_MoveAll(other_, other_), 0);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(Linklist_Count(other_), 10);
}

namespace {
// Apply passes its function nothing but the element, so the count has to live outside it. Tests
// reset it before they rely on it.
int calls = 0;
int is_b(void* data) {
  ++calls;
  return strcmp(static_cast<const char*>(data), "b");
}
int matches_args(void* data, va_list args) {
  ++calls;
  // The arguments come off in the order they were passed. Reading them uses up the va_list, so
  // ApplyArgs must supply a fresh one for each element.
  const char* text = va_arg(args, const char*);
  const int length = va_arg(args, int);
  return strncmp(static_cast<const char*>(data), text, static_cast<size_t>(length));
}
}  // namespace

TEST_F(Linklist, ApplyCountsTheZeroResults) {
  calls = 0;
  // An empty list gives -1, as a bad list does; 0 is left to mean that the function was called and
  // matched nothing.
  EXPECT_EQ(Linklist_Apply(list_, is_b), -1);  // empty: not called
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(Linklist_ApplyArgs(list_, matches_args, "b", 1), -1);
  EXPECT_EQ(calls, 0);
  add({"a", "b", "b", "bc"});
  EXPECT_EQ(Linklist_Apply(list_, is_b), 2);
  EXPECT_EQ(calls, 4);
  calls = 0;
  // With length 1 just the first letter counts, so "b", "b" and "bc" match, one more than the
  // exact comparison above.
  EXPECT_EQ(Linklist_ApplyArgs(list_, matches_args, "b", 1), 3);  // every call gets both
  EXPECT_EQ(calls, 4);
}

TEST_F(Linklist, DumpWritesTheListToStandardOutput) {
  char* a = const_cast<char*>("a");
  Linklist_Add(list_, a);
  Linklist_AddCopy(list_, "c", 2);
  // Addresses differ from run to run, so the expected text is built with the same %p conversion.
  char pointer[32];
  snprintf(pointer, sizeof pointer, "%p", static_cast<void*>(a));
  char copy_pointer[32];
  snprintf(copy_pointer, sizeof copy_pointer, "%p", list_->tail->data);
  // A null function selects the built-in output. The star marks the current node, which is the
  // first one added.
  Captured c = capture_both([&] { EXPECT_EQ(Linklist_Dump(list_, nullptr), 1); });
  EXPECT_EQ(c.out, std::string("*** Dump for Linklist_t \"test list\"\n") +
                       "    Node: 000 (Data: " + pointer + " Copy? FALSE) *\n" +
                       "    Node: 001 (Data: " + copy_pointer + " Copy?  TRUE)\n" +
                       "*** Dump for Linklist_t \"test list\" done\n");
  EXPECT_EQ(c.err, "");

  // A lambda that becomes a plain function pointer cannot capture, so the result is kept in a
  // static and cleared first.
  static std::string seen;
  seen.clear();
  Captured own = capture_both([&] {
    Linklist_Dump(list_, [](int index, void*, int owns, int cur) {
      seen += std::to_string(index) + ":" + std::to_string(owns) + std::to_string(cur) + " ";
    });
  });
  // Each entry is the index, then the owned and current flags: "0:01" is kept and current, "1:10"
  // is owned and not current.
  EXPECT_EQ(seen, "0:01 1:10 ");

  Captured bad = capture_both([] { EXPECT_EQ(Linklist_Dump(nullptr, nullptr), 0); });
  EXPECT_EQ(bad.out, "*** Dump failed, bad Linklist_t!\n");
}
