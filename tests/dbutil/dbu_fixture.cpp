/*
 * Prepares the utility library for a test with a registry entry for the server, a connection file
 * and a fixed administrator source, and records the statements and messages that follow. SetUp
 * installs the recorders last; make_db then creates the database and, on request, its tables and
 * indexes.
 */
#include "tests/dbutil/dbu_fixture.h"

#include <cstring>

#include "dbutil/db_index.h"
#include "dbutil/db_table.h"
#include "dbutil/dbu_util.h"
#include "dbutil/dvndb_util.h"
#include "dbutil/indexm.h"
#include "dvclient/dvclient.h"
#include "platform/Registry.h"
#include "platform/message.h"

namespace {

// A buffer that is too small gets the needed size back and is left untouched; 0 means it was
// filled. The text holds inner NULs, so it is copied by sizeof.
int admin(char* buffer, int size) {
  static const char packed[] = "ZEPDOM\0zep_admin\0s3cret-pw";
  if (size < static_cast<int>(sizeof packed)) return sizeof packed;
  memcpy(buffer, packed, sizeof packed);
  return 0;
}

void record_statement(const char* text) { DbuSandbox::statements().push_back(text); }
void record_message(const void* text, int type) {
  DbuSandbox::messages().push_back(std::to_string(type) + ":" + static_cast<const char*>(text));
}

}  // namespace

std::vector<std::string>& DbuSandbox::statements() {
  static std::vector<std::string> v;
  return v;
}

std::vector<std::string>& DbuSandbox::messages() {
  static std::vector<std::string> v;
  return v;
}

bool DbuSandbox::has_message(const std::string& text) {
  for (const std::string& m : messages())
    if (m.find(text) != std::string::npos) return true;
  return false;
}

void DbuSandbox::clear() {
  statements().clear();
  messages().clear();
}

void DbuSandbox::SetUp() {
  DvSandbox::SetUp();
  dbu_reset();
  dvndbut_reset();
  dvndbut_set_admin_source(admin);
  const char* key = "SOFTWARE\\DORVANE\\PEERBOOK\\srv";
  ASSERT_TRUE(Registry_Create(nullptr, HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS, nullptr));
  // The length 10 is the nine letters of localhost and the terminator.
  ASSERT_TRUE(Registry_Write(nullptr, HKEY_LOCAL_MACHINE, key, "HOST", REG_SZ, "localhost", 10));
  write_file("dbs/zepdb/db/dorvanedb", "zepdb@srv\n");
  clear();
  dv_set_trace(record_statement);
  Msg_SetHandler(record_message);
}

void DbuSandbox::TearDown() {
  Msg_SetHandler(Msg_Default);
  dbu_reset();
  dvndbut_set_admin_source(nullptr);
  DvSandbox::TearDown();
}

void DbuSandbox::make_db(bool schema, int mode) {
  // The client's own connection is closed before dbu_open makes the library's.
  dv_exec_immediate("create database zepdb@srv with log");
  ASSERT_EQ(dv_sqlca.sqlcode, 0);
  dv_close();
  ASSERT_TRUE(dbu_open(dbname_, mode, 0));
  clear();
  if (!schema) return;
  // The id list ends with 0, and the tables must exist before they can be indexed.
  for (const int* id = dbtbl_identify_all(); *id; id++) ASSERT_TRUE(dbtbl_create_by_id(*id));
  ASSERT_TRUE(create_index_all());
  clear();
}
