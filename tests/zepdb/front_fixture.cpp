/*
 * Builds a scratch installation for each test, runs the program under test in it and reads back
 * what its children were given. SetUp has to come first, because the install helpers put their
 * links into directories of that tree. The run helper and the reader share one record file, so a
 * test that runs several commands removes the file in between.
 */
#include "tests/zepdb/front_fixture.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/sandbox.h"

namespace fs = std::filesystem;

void FrontSandbox::SetUp() {
  ZepdbSandbox::SetUp();
  fs::create_directories(root_ + "/unc/host/share");
  setenv("W32_UNC_ROOT", (root_ + "/unc").c_str(), 1);
  unsetenv("DEFAULT_DBMS");
  unsetenv("ZEP_DEBUG");
  // The helper library must be a regular file that only its owner writes.
  fs::copy_file(ZEP_ZEPDB_ZEPNT, home_ + "/bin/zepnt.dll");
  fs::permissions(home_ + "/bin/zepnt.dll", fs::perms::owner_all | fs::perms::group_read |
                                                fs::perms::group_exec | fs::perms::others_read |
                                                fs::perms::others_exec);
}

std::string FrontSandbox::me() {
  struct passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_name : "";
}

ProgramRun FrontSandbox::zepdb(std::vector<std::string> words, std::vector<std::string> env) {
  words.insert(words.begin(), ZEP_ZEPDB_PROG);
  RunOptions options;
  options.env = std::move(env);
  options.env.push_back("RECORD_FILE=" + record_file());
  return run_program(words, options);
}

void FrontSandbox::install_recorder(const std::string& name) {
  // create_symlink throws if the name is already taken, so a test that swaps a link must remove
  // the old one first.
  fs::create_symlink(test_prog("prog_record"), home_ + "/bin/" + name);
}

void FrontSandbox::install_runner() {
  fs::create_symlink(ZEP_ZEPDB_KVI, home_ + "/bin/zep_kvi");
  for (const char* lib : {"upgrade.a", "sa_mdlinst.a", "steerlib.a", "termlib.a", "facelib.a",
                          "libAPIkv.a", "zeplib.a", "wirelib.a"})
    fs::create_symlink(std::string(ZEP_ZEPDB_KIVLIBS) + "/" + lib, home_ + "/lib/" + lib);
}

std::vector<std::string> FrontSandbox::recorded(const std::string& name) const {
  std::vector<std::string> lines;
  std::ifstream in(record_file());
  for (std::string line; std::getline(in, line);) {
    // The blank is part of the match, so a name that is only the beginning of another program's
    // name picks up none of its lines.
    if (line.compare(0, name.size() + 1, name + " ") != 0) continue;
    line.erase(0, name.size() + 1);
    if (line.compare(0, 5, "argv[") == 0) lines.push_back(line);
  }
  return lines;
}
