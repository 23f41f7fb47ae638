// The zepdb program on a scratch installation: the helper library in bin,
// a router on loopback whose administrator post names the chosen account,
// a UNC root and the server directory of the dump tools' sandbox.
#pragma once
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/zepdb/zepdb_fixture.h"

class FrontSandbox : public ZepdbSandbox {
 protected:
  void SetUp() override;

  // The account this test runs as.
  static std::string me();
  // Runs zepdb with the words; env entries as run_program takes them.
  ProgramRun zepdb(std::vector<std::string> words, std::vector<std::string> env = {});
  // bin\zep_kvi becomes the recorder (its arguments to record_file()), or
  // the real runner with the stand-in libraries in lib.
  void install_recorder(const std::string& name);
  void install_runner();
  // The recorder's lines for one program, "argv[i]=<text>" each.
  std::vector<std::string> recorded(const std::string& name) const;
  std::string record_file() const { return root_ + "/record.txt"; }
};
