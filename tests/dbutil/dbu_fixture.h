// A scratch database for the utility library: a server directory, the
// server's registry entry, an administrator account, a database directory
// T:\dbs\zepdb whose dorvanedb names "zepdb@srv", and a recording of every
// statement the client runs and every message sent.
#pragma once
#include <string>
#include <vector>

#include "tests/support/dvsandbox.h"

class DbuSandbox : public DvSandbox {
 public:
  // Statements run since the last clear, as the callers passed them.
  static std::vector<std::string>& statements();
  // Messages sent since the last clear, as "<type>:<text>".
  static std::vector<std::string>& messages();

 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates the database and opens it through the utility library (mode 0
  // shared, 1 exclusive); with schema, its eight tables and forty indexes.
  void make_db(bool schema, int mode = 1);
  static bool has_message(const std::string& text);
  static void clear();

  const char* dbname_ = "zepdb@srv";
  std::string dbpath_ = "T:\\dbs\\zepdb";
};
