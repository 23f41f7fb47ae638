// The back end's runs of the product's and the system's helper programs.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dbutil/dvndb_util.h"
#include "platform/message.h"
#include "platform/prod.h"
#include "zepdb/dvn_run.h"
#include "zepdb/dvndb.h"

namespace {

// Used in the success message of Dvndb_repair.
constexpr const char* kProductName = "Kelvor Ostrand Marlune";
constexpr int kNameSize = 256;
using stages = dvn_stages;

}  // namespace

// Copies the directory tree through a pipe: one archiver packs "." from the source directory and a
// second unpacks it in the destination, with no archive file on disk. Returns 1 on success and 0
// on failure or cancel.
int Dvndb_copy_files(const char* source, const char* destination) {
  if (!Dvndbut_init_db(source)) {
    Msg_Print(MSG_ERROR,
              "Cannot copy database %s since information needed to connect to the database server cannot be "
              "set.\n",
              source ? source : "");
    return 0;
  }
  std::string tar = dvn_tool(prod_GetUtildir(), "bsdtar", "The database copy cannot continue.");
  // Null paths become empty strings first, as a std::string must not be built from null.
  std::string from = dvn_host(source ? source : ""), to = dvn_host(destination ? destination : "");
  if (tar.empty() || from.empty() || to.empty()) return 0;
  // The archiver never follows links and takes no owners from the stream.
  stages s = {{tar, "cf", "-", "-C", from, "."}, {tar, "xf", "-", "-C", to, "--no-same-owner"}};
  Msg_Print(MSG_DEBUG, "About to execute command: %s\n", dvn_line(s).c_str());
  // Asked before the progress note and the pipeline, so a cancel here leaves the destination
  // unchanged.
  if (dvn_canceled("Database copy canceled.\n")) return 0;
  Msg_Print(MSG_OUT, "\nCopying database files.  This could take a few minutes.\n");
  // Both outer ends stay on the program's own streams; the archive travels only between the two
  // stages.
  int rc = dvndbut_run_pipeline(s, -1, -1);
  if (rc != 0) {
    Msg_Print(MSG_ERROR, "%s failed during zepdb copy.\n", tar.c_str());
    Msg_Print(MSG_DEBUG, "process_exec_system(%s) returned %d\n", dvn_line(s).c_str(), rc);
    return 0;
  }
  return 1;
}

// Pipes the dump writer straight into the loader, which reads the dump from its standard input.
// The arguments go to the tools as they are, as the database to read and the one to fill. Unlike
// Dvndb_copy_files, it sets up no connection information itself.
int Dvndb_copy_data(const char* source, const char* destination) {
  const char* cannot = "The database copy cannot continue.";
  std::string writer = dvn_tool(prod_GetDbutilDir(), "zepdb_dump_dvn", cannot);
  // The loader is looked up only once the writer is found, so an empty loader means that either is
  // missing.
  std::string loader = writer.empty() ? "" : dvn_tool(prod_GetDbutilDir(), "zepdb_load_dvn", cannot);
  if (loader.empty()) return 0;
  stages s = {{writer, source ? source : ""}, {loader, destination ? destination : ""}};
  if (dvn_canceled("Database copy canceled.\n")) return 0;
  Msg_Print(MSG_DEBUG, "About to execute command:  %s\n", dvn_line(s).c_str());
  Msg_Print(MSG_OUT, "Dumping data from %s and loading it into %s.\n", source, destination);
  int rc = dvndbut_run_pipeline(s, -1, -1);
  if (rc != 0) {
    Msg_Print(MSG_ERROR, "Cannot dump or load database.\n");
    Msg_Print(MSG_DEBUG, "process_exec_system(%s) returned %d\n", dvn_line(s).c_str(), rc);
    return 0;
  }
  return 1;
}

// A non-zero index_mode selects the index tool and -index, zero the table tool and -table. With
// name a@b, mode 1 and value i1, the command is zepdb_index_dvn a@b -repair -v -index i1.
int Dvndb_repair(const char* path, int index_mode, const char* value) {
  char name[kNameSize];
  // Comes before the connection set-up because that step's error message prints the name.
  if (!Dvndbut_get_dvn_dbname(path, name, sizeof name)) {
    Msg_Print(MSG_ERROR, "Cannot get database name for %s\n", path ? path : "");
    return 0;
  }
  if (!Dvndbut_init_db(path)) {
    Msg_Print(MSG_ERROR,
              "Cannot repair database %s since information needed to connect to the database server cannot be "
              "set.\n",
              name);
    return 0;
  }
  std::string program = dvn_tool(prod_GetDbutilDir(), index_mode ? "zepdb_index_dvn" : "zepdb_table_dvn",
                             "The database repair cannot continue.");
  if (program.empty()) return 0;
  // The -index or -table switch has to stay last, since the optional value pushed next belongs to
  // it.
  std::vector<std::string> argv = {program, name, "-repair", "-v", index_mode ? "-index" : "-table"};
  if (value && *value) argv.push_back(value);  // no value: every index
  stages s = {argv};
  Msg_Print(MSG_DEBUG, "About to execute command: %s\n", dvn_line(s).c_str());
  if (dvn_canceled("Database repair canceled.\n")) return 0;
  int rc = dvndbut_run_pipeline(s, -1, -1);
  if (rc != 0) {
    Msg_Print(MSG_ERROR, "Could not repair database %s.\n", path);
    Msg_Print(MSG_DEBUG, "process_exec_system return status = %d\n", rc);
    return 0;
  }
  Msg_Print(MSG_OUT, "%s database %s repaired successfully\n", kProductName, path);
  return 1;
}

// Needs a name of the form database@server and sets the connection up from the server part alone,
// where the other functions pass a path to Dvndbut_init_db.
int Dvndb_clear_binvals(const char* path) {
  char name[kNameSize];
  if (!Dvndbut_get_dvn_dbname(path, name, sizeof name)) {
    Msg_Print(MSG_ERROR, "Cannot get database name for %s.\n", path ? path : "");
    return 0;
  }
  Msg_Print(MSG_DEBUG, "database name is %s\n", name);
  const char* at = strchr(name, '@');
  // The server is what follows the first @: a@b gives b, while a and a@ are both refused. at
  // points into name, so name must not change while the server is in use.
  if (!at || !at[1]) {
    Msg_Print(MSG_ERROR, "Database name %s does not contain server name.\n", name);
    return 0;
  }
  Msg_Print(MSG_DEBUG, "Database server is %s\n", at + 1);
  if (!Dvndbut_set_auth_params(at + 1)) {
    Msg_Print(MSG_ERROR,
              "Cannot clear the binvals in database %s since information needed to connect to the database "
              "server %s cannot be set.\n",
              name, at + 1);
    return 0;
  }
  std::string program = dvn_tool(prod_GetDbutilDir(), "zepdb_clear_binvals",
                             "Clearing the database's binvals cannot continue.");
  if (program.empty()) return 0;
  // The tool gets the full name, server part included.
  stages s = {{program, name}};
  Msg_Print(MSG_DEBUG, "About to execute command: %s\n", dvn_line(s).c_str());
  if (dvn_canceled("Clearing database binvals canceled.\n")) return 0;
  Msg_Print(MSG_OUT, "Clearing the binvals of database %s.\n", name);
  int rc = dvndbut_run_pipeline(s, -1, -1);
  if (rc != 0) {
    Msg_Print(MSG_ERROR, "Could not clear binvals in database %s\n", name);
    Msg_Print(MSG_DEBUG, "process_exec_system(%s) returned %d\n", dvn_line(s).c_str(), rc);
    return 0;
  }
  return 1;
}
