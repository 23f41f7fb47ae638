/*
 * Checks that object libraries can be written and then walked member by member, in each accepted
 * container: a single-module file, an ar archive and an AIX archive. Most tests build library
 * bytes, open them with olib_open and call olib_next until it returns null, reading an image from
 * the stream at each step. That null also closes the library, so a handle is finished after a
 * complete walk. Damaged libraries are made by changing bytes of a good one, and the failure flag
 * and message then tell an error from a normal end.
 */
#include "kiv.obj/olib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "emi/emi.h"
#include "tests/kiv.obj/olib_builder.h"
#include "tests/support/run_program.h"
#include "tests/support/sandbox.h"
#include "util/be32.h"

namespace {

class OlibTest : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    // Messages are kept outside the fixture, so leftovers from an earlier test would upset the
    // checks for an empty or a particular top message.
    emi_clear(0);
    pool_ = MTX_OPEN("olib test");
  }

  // Writes a single-module library of a test module; its bytes.
  std::string single(const char* name, int32_t seed = 0) {
    OIMG* img = tm_image(pool_, name, seed);
    std::string path = std::string("T:\\") + name + ".olb";
    EXPECT_EQ(olib_write(img, path.c_str()), 1);
    return tm_file_bytes(path.c_str());
  }

  // The members of a library in order; each stream must stand at an image
  // of the member's name whose first instruction operand is recorded.
  std::vector<std::string> members(const char* path, int* failed = nullptr,
                                   std::vector<int32_t>* seeds = nullptr) {
    std::vector<std::string> names;
    OLIB* lib = olib_open(pool_, path);
    // The marker keeps a library that can't be opened apart from one that opens and has no
    // members, which gives an empty list.
    if (!lib) return {"(not opened)"};
    MFIL* stream = nullptr;
    int fail = 0;
    // The loop ends on null, which has also closed the library, so there is no olib_close after
    // it. The flag then says whether the walk ended normally (0) or on an error (1).
    while (const char* name = olib_next(lib, &stream, &fail)) {
      names.push_back(name);
      OIMG* img = Oimg_read(pool_, stream, 1);
      EXPECT_NE(img, nullptr) << name;
      if (!img) break;
      EXPECT_STREQ(oimg_name(img), name);
      const OSEG* inst = img->segs[OSID_INST].seg;
      if (seeds && inst->numused > 0)
        seeds->push_back(inst_get_operand(static_cast<const INST*>(inst->data)));
    }
    if (failed) *failed = fail;
    return names;
  }

  // Runs ar in the sandbox directory with the blank-separated arguments; its output.
  std::string run_ar(const std::string& args) {
    std::vector<std::string> argv = {"/usr/bin/ar"};
    std::istringstream words(args);
    for (std::string w; words >> w;) argv.push_back(w);
    RunOptions options;
    options.dir = root_;
    ProgramRun r = run_program(argv, options);
    EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
    return r.out;
  }

  mtxid pool_ = MTXID_BAD;
};

using Names = std::vector<std::string>;

TEST_F(OlibTest, SingleModuleFileHoldsExactlyOneMember) {
  std::string bytes = single("alpha", 7);
  // The length 14 is given because the text contains NULs: 4 bytes of name length, "alpha" with
  // its NUL as 6, and "OIMG". The value 6 counts the NUL.
  std::string prefix = std::string("!<oimg>\nstd3.0  ") + std::string("\0\0\0\6alpha\0OIMG", 14);
  EXPECT_EQ(bytes.substr(0, prefix.size()), prefix);

  OLIB* lib = olib_open(pool_, "T:\\alpha.olb");
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(lib->archive, 0);
  EXPECT_EQ(lib->aix, 0);
  MFIL* stream = nullptr;
  int failed = -1;
  EXPECT_STREQ(olib_next(lib, &stream, &failed), "alpha");
  EXPECT_EQ(failed, 0);
  // 8 bytes of magic, 8 of version, 4 of name length and 6 of name make 26. The stream has to
  // stand right there, because the image is read from the current position.
  EXPECT_EQ(mfil_tell(stream), 26);                      // the image's magic
  EXPECT_EQ(olib_next(lib, &stream, &failed), nullptr);  // also closes the handle
  EXPECT_EQ(failed, 0);
  EXPECT_TRUE(emi_empty(0));

  std::vector<int32_t> seeds;
  EXPECT_EQ(members("T:\\alpha.olb", nullptr, &seeds), Names{"alpha"});
  EXPECT_EQ(seeds, std::vector<int32_t>{7});
}

TEST_F(OlibTest, ArchiveWrittenHereHasLongNameMemberAndEveryModule) {
  OIMG* imgs[] = {tm_image(pool_, "a", 10), tm_image(pool_, "b_module_with_a_long_name", 20),
                  tm_image(pool_, "c", 30)};
  ASSERT_EQ(olib_write_archive(imgs, 3, "T:\\lib.a"), 1);
  std::string bytes = read_file("lib.a");
  EXPECT_EQ(bytes.substr(0, 10), "!<arch>\n//");
  // Members of odd size are padded to an even length, so the whole archive is even as well.
  EXPECT_EQ(bytes.size() % 2, 0u);

  // binutils reads it as an ordinary archive with the long member name.
  EXPECT_EQ(run_ar("t lib.a"), "a.o\nb_module_with_a_long_name.o\nc.o\n");

  std::vector<int32_t> seeds;
  EXPECT_EQ(members("T:\\lib.a", nullptr, &seeds), (Names{"a", "b_module_with_a_long_name", "c"}));
  EXPECT_EQ(seeds, (std::vector<int32_t>{10, 20, 30}));
  EXPECT_TRUE(emi_empty(0));
}

TEST_F(OlibTest, ArchivesMadeByArGiveTheirModules) {
  // Names of different lengths give members of odd and even sizes.
  std::string odd = single("m1", 1), even = single("m22", 2);
  // The names differ by one character, which is stored three times: in the member prefix, in the
  // image header and in the string segment. The sizes therefore differ by 3, one odd and one even,
  // so the walk must handle both padded and unpadded members.
  ASSERT_NE(odd.size() % 2, even.size() % 2);
  single("member_with_a_long_file_name", 3);
  struct Case {
    const char* args;
    Names modules;
    bool long_names;
  } cases[] = {
      {"rc short.a m1.olb m22.olb", {"m1", "m22"}, false},
      {"rc long.a m1.olb member_with_a_long_file_name.olb m22.olb",
       {"m1", "member_with_a_long_file_name", "m22"},
       true},
      {"rcS nosym.a m22.olb m1.olb", {"m22", "m1"}, false},
  };
  for (const Case& c : cases) {
    run_ar(c.args);
    // The archive name is the second word of the arguments: cut after the first blank, then before
    // the next. For "rc short.a m1.olb m22.olb" this leaves "short.a".
    std::string file = std::string(c.args).substr(std::string(c.args).find(' ') + 1);
    file = file.substr(0, file.find(' '));
    EXPECT_EQ(read_file(file).substr(8, 2) == "//", c.long_names) << file;
    int failed = -1;
    EXPECT_EQ(members(("T:\\" + file).c_str(), &failed), c.modules) << file;
    EXPECT_EQ(failed, 0) << file;
  }
  EXPECT_TRUE(emi_empty(0));
}

TEST_F(OlibTest, AixArchiveGivesItsMembersUpToTheMemberTable) {
  std::string a = tm_member(tm_image(pool_, "one", 1));
  std::string b = tm_member(tm_image(pool_, "second", 2));
  // The file names differ from the module names, and the expected list holds the module names, so
  // these must come from the member's own prefix and not from the archive header.
  write_file("aix.a", tm_aix_archive({{"one.o", a}, {"second_member.o", b}}));
  OLIB* lib = olib_open(pool_, "T:\\aix.a");
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(lib->aix, 1);
  // This handle was opened only to look at its flag and never walked to the end, so it has to be
  // closed by hand.
  olib_close(lib);
  std::vector<int32_t> seeds;
  int failed = -1;
  EXPECT_EQ(members("T:\\aix.a", &failed, &seeds), (Names{"one", "second"}));
  EXPECT_EQ(seeds, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(failed, 0);
  EXPECT_TRUE(emi_empty(0));
}

TEST_F(OlibTest, MemoryFileLibraryReadsLikeDisk) {
  OIMG* imgs[] = {tm_image(pool_, "first", 5), tm_image(pool_, "a_second_module_name", 6)};
  ASSERT_EQ(olib_write_archive(imgs, 2, "T:\\disk.a"), 1);
  ASSERT_EQ(olib_write_archive(imgs, 2, "$_754_$mem.a"), 1);
  EXPECT_EQ(tm_file_bytes("$_754_$mem.a"), read_file("disk.a"));
  std::vector<int32_t> disk_seeds, mem_seeds;
  EXPECT_EQ(members("$_754_$mem.a", nullptr, &mem_seeds),
            members("T:\\disk.a", nullptr, &disk_seeds));
  EXPECT_EQ(mem_seeds, disk_seeds);

  ASSERT_EQ(olib_write(imgs[0], "$_754_$one.olb"), 1);
  EXPECT_EQ(members("$_754_$one.olb"), Names{"first"});
  EXPECT_TRUE(emi_empty(0));
}

// Library bytes built from a good single-module file by a change.
struct BadCase {
  const char* what;
  int32_t id;        // message expected
  bool at_open;      // olib_open fails (else olib_next)
  const char* text;  // the message, %s standing for the path
};

const char* const NO_OPEN = "Unable to open file %s";
const char* const NOT_CODE = "File %s does not contain Kivran object code";

TEST_F(OlibTest, BadLibrariesGiveTheirNumberedMessages) {
  std::string good = tm_member(tm_image(pool_, "mod"));
  std::string bad_version = good;
  bad_version.replace(8, 8, "std2.0  ");
  std::string ar_good = std::string(OLIB_ARCH_MAGIC) + tm_ar_member("mod.o/", good);
  std::string ar_end = ar_good;
  // The ar header follows the 8 bytes of magic and its fields take 58 bytes, so this hits the
  // first of the two end mark bytes.
  ar_end[8 + 58] = '!';
  std::string ar_data = std::string(OLIB_ARCH_MAGIC) + tm_ar_member("x.o/", "not a member");
  std::string ar_big = ar_good;
  ar_big.replace(8 + 48, 10, "99999999  ");
  std::string ar_neg = ar_good;
  // The size field starts 48 bytes into the header. A size of -60 cancels the 60 header bytes, so
  // a walk that believed it would come back to the same member forever.
  ar_neg.replace(8 + 48, 10, "-60       ");
  auto with_name_len = [&](uint32_t n) {
    std::string s = good;
    // The name length follows 8 bytes of magic and 8 of version. The cases below set it to 0, to a
    // huge value and to the file's own size, which passes the end because the name starts only at
    // 20.
    be32_put(s.data() + 16, n);
    return s;
  };
  std::string no_nul = good;
  no_nul[16 + 4 + 3] = 'x';  // "mod\0" -> "modx"
  std::string aix = tm_aix_archive({{"a.o", good}, {"b.o", good}});
  std::string aix_loop = aix;
  // The file header takes 68 bytes and the next-member field is the second 12-byte field of a
  // member header. Pointing it at 68 makes the first member its own successor, which must be
  // reported instead of followed.
  aix_loop.replace(68 + 12, 12, "68          ");  // the first member names itself as next
  std::string aix_first = aix;
  // The first-member field comes after 8 bytes of magic and two fields of 12. This offset is
  // already found wrong by olib_open, unlike the loop, which shows only during the walk.
  aix_first.replace(32, 12, "999999      ");
  // Keeps the 68-byte file header and 32 bytes of the first member header, whose fixed fields
  // alone need 88.
  std::string aix_short = aix.substr(0, 100);

  struct {
    const char* file;
    std::string bytes;  // "-" for no file at all
    BadCase expect;
  } cases[] = {
      {"missing.olb", "-", {"missing file", 1500, true, NO_OPEN}},
      {"empty.olb", "", {"empty file", 1500, true, NO_OPEN}},
      {"seven.olb", "!<oimg>", {"7 bytes", 1500, true, NO_OPEN}},
      {"thin.a", "!<thin>\nxxxxxxxx", {"unknown magic", 1502, true, NOT_CODE}},
      {"text.olb", "hello, world\n", {"text file", 1502, true, NOT_CODE}},
      {"version.olb",
       bad_version,
       {"version mismatch", 1503, false,
        "Kivran object code format mismatch, file %s contains std2.0  , expected std3.0  "}},
      {"end.a", ar_end, {"bad end mark", 1502, false, NOT_CODE}},
      {"data.a", ar_data, {"member not code", 1502, false, NOT_CODE}},
      {"big.a", ar_big, {"size past the end", 1502, false, NOT_CODE}},
      {"neg.a", ar_neg, {"negative size", 1502, false, NOT_CODE}},
      {"len0.olb", with_name_len(0), {"name length 0", 1502, false, NOT_CODE}},
      {"lenbig.olb", with_name_len(0x7fffffff), {"huge name length", 1502, false, NOT_CODE}},
      {"lenpast.olb",
       with_name_len(static_cast<uint32_t>(good.size())),
       {"name past the end", 1502, false, NOT_CODE}},
      {"nonul.olb", no_nul, {"name without NUL", 1502, false, NOT_CODE}},
      {"loop.a", aix_loop, {"AIX member loops", 1502, false, NOT_CODE}},
      {"first.a", aix_first, {"AIX first member past end", 1502, true, NOT_CODE}},
      {"short.a", aix_short, {"AIX header cut", 1502, false, NOT_CODE}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect.what);
    std::string path = std::string("T:\\") + c.file;
    if (c.bytes != "-") write_file(c.file, c.bytes);
    emi_clear(0);
    OLIB* lib = olib_open(pool_, path.c_str());
    EXPECT_EQ(lib == nullptr, c.expect.at_open);
    int failed = 0;
    MFIL* stream = nullptr;
    // The limit lets the test finish even if a damaged library kept giving members. The break on
    // null is required, because the handle is closed by then.
    for (int n = 0; lib && n < 10; ++n)
      if (!olib_next(lib, &stream, &failed)) break;
    if (!c.expect.at_open) {
      EXPECT_EQ(failed, 1);
    }
    char want[256];
    snprintf(want, sizeof want, c.expect.text, path.c_str());
    EXPECT_EQ(emi_top(0), c.expect.id);
    EXPECT_STREQ(emi_gettop(0), want);
  }
}

TEST_F(OlibTest, CutMemberPrefixEndsTheLibraryQuietly) {
  std::string good = tm_member(tm_image(pool_, "mod"));
  // The cuts leave the magic alone, half the version, no name length, and half a name length. All
  // of them count as the end of the library, without flag or message, whereas a complete but wrong
  // length is an error.
  for (size_t cut : {8u, 12u, 16u, 18u}) {
    write_file("cut.olb", good.substr(0, cut));
    int failed = -1;
    EXPECT_EQ(members("T:\\cut.olb", &failed), Names{}) << cut;
    EXPECT_EQ(failed, 0) << cut;
    EXPECT_TRUE(emi_empty(0)) << cut;
  }
}

TEST_F(OlibTest, WriteFailuresAreReported) {
  OIMG* img = tm_image(pool_, "w");
  EXPECT_EQ(olib_write(img, "T:\\no\\such\\dir\\w.olb"), 0);
  EXPECT_STREQ(emi_gettop(0), "Unable to open file T:\\no\\such\\dir\\w.olb");
  emi_clear(0);
  EXPECT_EQ(olib_write_archive(&img, 1, "T:\\no\\such\\dir\\w.a"), 0);
  EXPECT_STREQ(emi_gettop(0), "Unable to open file T:\\no\\such\\dir\\w.a");
  // A full device takes the buffered bytes and fails them later, at the
  // latest when the file is closed: never a success.
  for (int archive = 0; archive < 2; ++archive) {
    emi_clear(0);
    // A small module can fit in the stdio buffer, so the failure may appear only at the close, and
    // both writers must report that result too. Which message arrives depends on where it fails,
    // so only its presence is checked.
    int ok =
        archive ? olib_write_archive(&img, 1, "C:\\dev\\full") : olib_write(img, "C:\\dev\\full");
    EXPECT_EQ(ok, 0) << archive;
    EXPECT_FALSE(emi_empty(0)) << archive;
  }
}

TEST_F(OlibTest, EmptyArchiveHasNoMembers) {
  // A null array is accepted with a count of 0 and gives just the 8-byte magic, with no long-name
  // member. Such a file is a valid library, while a file of no bytes at all can't be opened.
  ASSERT_EQ(olib_write_archive(nullptr, 0, "T:\\none.a"), 1);
  EXPECT_EQ(read_file("none.a"), "!<arch>\n");
  int failed = -1;
  EXPECT_EQ(members("T:\\none.a", &failed), Names{});
  EXPECT_EQ(failed, 0);
}

}  // namespace
