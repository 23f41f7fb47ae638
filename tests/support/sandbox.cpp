/*
 * Builds a throwaway directory tree for each test and points the program at it through environment
 * variables. The directories are made first, then the variables are set, and w32_drive_reset comes
 * last, once W32_DRIVES holds the new mapping. The free functions below serve tests that need a
 * helper program or a tree removed.
 */
#include "tests/support/sandbox.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <filesystem>

#include "win32/w32_drive.h"

namespace fs = std::filesystem;

void Sandbox::SetUp() {
  char tmpl[] = "/tmp/zep_sandbox_XXXXXX";
  // mkdtemp replaces the X's in place, so the template must be a writable array and is copied to
  // root_ only afterwards.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  root_ = tmpl;
  home_ = root_ + "/home";
  registry_ = root_ + "/registry";
  fs::create_directories(home_ + "/etc");
  fs::create_directories(home_ + "/lib");
  fs::create_directories(home_ + "/bin");
  fs::create_directories(registry_);
  fs::create_directories(root_ + "/temp");
  fs::permissions(root_ + "/temp", fs::perms::owner_all);  // private, as the start-up makes it
  setenv("W32_DRIVES", ("C=/;T=" + root_).c_str(), 1);
  setenv("W32_REGISTRY", registry_.c_str(), 1);
  setenv("ZEP_HOME", "T:\\home", 1);
  setenv("TEMP", "T:\\temp", 1);
  setenv("TMP", "T:\\temp", 1);
  w32_drive_reset();
}

void Sandbox::TearDown() {
  // root_ is still empty when mkdtemp failed, because TearDown runs even after a failed SetUp.
  if (!root_.empty()) remove_tree(root_);
}

std::string Sandbox::host(const std::string& rel) const { return root_ + "/" + rel; }

void Sandbox::write_file(const std::string& rel, const std::string& text) const {
  fs::path p = host(rel);
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string Sandbox::read_file(const std::string& rel) const {
  std::ifstream in(host(rel), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string test_prog(const char* name) { return std::string(ZEP_TEST_PROG_DIR) + "/" + name; }

void install_kiv_compiler(const std::string& home) {
  fs::create_directories(home + "/bin");
  // copy_file refuses an existing target, so an earlier compiler goes first.
  fs::remove(home + "/bin/zep_kiv");
  fs::copy_file(test_prog("prog_kivrec"), home + "/bin/zep_kiv");
  fs::permissions(home + "/bin/zep_kiv", fs::perms::owner_all);
}

void remove_tree(const std::string& host) {
  std::error_code ec;
  // remove_all removes a symbolic link itself, never what it points to.
  fs::remove_all(host, ec);
}
