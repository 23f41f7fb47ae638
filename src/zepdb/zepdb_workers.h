// zepdb's workers for database information, protection and refresh, and for
// creating, copying, loading, unpacking and removing databases.  The
// subcommand handlers call them.  Each answers 1 on success and 0 on
// failure, prints its own messages and starts with the administrator check
// where it changes something.
#pragma once

#include <cstddef>

// Keyword numbers of zepdb_info.
enum {
    ZEPDB_INFO_VERSION = 0,
    ZEPDB_INFO_PLATFORM = 1,
    ZEPDB_INFO_HOSTNAME = 2,
    ZEPDB_INFO_DBPATH = 3,
    ZEPDB_INFO_DATABASE = 4,
    ZEPDB_INFO_PROTECT = 5,
    ZEPDB_INFO_ACTIVE = 6,
    ZEPDB_INFO_FILELIMIT = 7,
    ZEPDB_INFO_CASE = 8,
    ZEPDB_INFO_SIZE = 9,
    ZEPDB_INFO_SCHEMA = 10,
    ZEPDB_INFO_ORHOST = 11,
    ZEPDB_INFO_COUNT = 12
};

// Fills buffer (size bytes, 20 to 1,025) with one value of the database at
// path.  A value that does not fit fails; it is never cut.
int zepdb_info(const char* path, int keyword, char* buffer, size_t size);
// The info subcommand: show one keyword (nullptr or "all": every value), or
// set one.
int zepdb_info_show(const char* path, const char* keyword);
int zepdb_info_set(const char* path, const char* keyword, const char* value);
// Rewrites (or adds) KEY=value in a KEY=value file, replacing the file whole.
int zepdb_info_set_in_file(const char* file, const char* key, const char* value);

int zepdb_protect_db(const char* path);
int zepdb_unprotect_db(const char* path);
int zepdb_refresh_db(const char* path);
// 1 when the last component of path is an acceptable database name.
int zepdb_valid_db_name(const char* path);

// existing: 0 for the create subcommand, 1 when load or unpack overwrite an
// existing directory.  server, dbspace and filelimit may be nullptr.
int zepdb_create_db(const char* server, const char* path, const char* dbspace,
                    const char* filelimit, int empty, int existing);
int zepdb_copy_db(const char* source, const char* destination, const char* dbspace);
// dumpfile "stdin" reads standard input.
int zepdb_load_db(const char* dumpfile, const char* path, const char* server,
                  const char* dbspace, int overwrite, int nocreate);
// packfile "-" reads standard input.
int zepdb_unpack_db(const char* packfile, const char* path, const char* server,
                    const char* dbspace, int overwrite);
int zepdb_delete_db(const char* path, int confirmed);
int zepdb_drop_db(const char* name, const char* server, int confirmed);

// Clean-up after a failed construction; from its start Ctrl-C is ignored.
// mode 0: remove the directory; 1: drop the product database; 2: both.
int zepdbcr_cleanup(int mode, const char* path);
int zepdb_remove_files(const char* path);
