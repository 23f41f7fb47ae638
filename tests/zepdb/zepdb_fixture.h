// A scratch server with a fixture database for the dump tools: "zepdb@srv"
// holds a few rows of every table; new_db makes an empty target the way
// database creation leaves one with "/e".  Programs and the loader run as
// child processes reading and writing files of the sandbox.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "tests/dbutil/dbu_fixture.h"
#include "tests/support/child_lines.h"

class ZepdbSandbox : public DbuSandbox {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The fixture database, closed again.
  void make_fixture();
  // A new database with tables, control rows 1-3 and the built-in key names.
  void new_db(const char* name, const char* version = "6.2");
  // Runs a program; stdin/stdout are host paths or "" for /dev/null.
  int run(const std::vector<std::string>& argv, const std::string& in, const std::string& out,
          std::string* err = nullptr);
  // Runs the loader in a forked child on a dump text; records its messages
  // and the statements it ran.
  int load(const std::vector<std::string>& args, const std::string& dump, std::string* err = nullptr,
           std::vector<std::string>* statements = nullptr);
  // Dumps a database with the dump writer; "" on failure.
  std::string dump(const char* name);
  // One integer or text of a query on an open-and-close of a database.
  long count(const char* name, const std::string& query);
  // Starts a router on loopback for this sandbox and sends this process's
  // posts to it; with a user, its posts keep that administrator account,
  // which the programs started from here then read.
  void start_router(const char* user);
  // Links the database tools into the installation's util and dbutil
  // directories, as the back end finds them.
  void install_tools();

  std::unique_ptr<ChildLines> router_;
};
