// zepdb's database back end: everything that speaks to the database
// product.  Functions answer 1 on success and 0 on failure unless told,
// print their own messages, and test the interrupted flag before each step
// that changes something.
#pragma once

// Creates the product database of a database directory on a server, with
// the schema, control rows and, unless empty, the root model and indexes.
// dbspace nullptr means "zep".  A failure after the database was made drops
// it again.
int Dvndbcr_create(const char* server, const char* path, const char* dbspace, int empty);
int Dvndb_drop(const char* name);
int Dvndb_delete(const char* path);
int Dvndb_is_active(const char* path);  // 1 in use, 2 not in use, 3 cannot tell
int Dvndb_update_control(const char* path, const char* key, const char* value);
int Dvndb_set_next_cvid(const char* path, int number);
int Dvndb_update_statistics(const char* path, int low);

// True for a database, server or dbspace name usable in a statement: a
// letter or "_", then letters, digits or "_".
bool dvndb_name_ok(const char* name);

// Dump and pack.  target nullptr: <current directory>\<database>.dmp (or
// .cpk); an existing directory: the file in it; "-": standard output.  With
// lock the database's users are told and its tables locked meanwhile.  The
// files are created 0600, never through a link, and a failed run leaves no
// file.  level: 1 to 9.
int Dvndb_dump(const char* path, const char* target, int lock);
int Dvndb_pack(const char* path, const char* target, int level, int lock);
// Extracts a pack file ("-": a plain archive on standard input) into the
// database directory through a private staging directory: only the items a
// pack holds, as plain files and directories, are taken; the identity files
// db\DBINFO, db\dorvanedb and db\DBLOCK never are.  Anything else refuses
// the whole pack.  The dump is left in <path>\DBdump.Z.
int Dvndb_unpack_extract(const char* path, const char* pack);

// Copies a database directory tree (the archiver to itself), or a
// database's rows into another (the dump writer to the loader).
int Dvndb_copy_files(const char* source, const char* destination);
int Dvndb_copy_data(const char* source, const char* destination);
// Runs the index tool (index_mode 1; value "" means all) or the table tool.
int Dvndb_repair(const char* path, int index_mode, const char* value);
int Dvndb_clear_binvals(const char* path);

// Grants a user the database administrator privilege.  A user name that is
// not a plain identifier of at most 32 characters, or a failed grant, gives 0.
int dbu_grant_dba(const char* dbname, const char* user);
// Grants and file access for a new administrator account, under the lock.
int Dvndb_prepare_admin_change(const char* path, const char* user, const char* domain);
// Extracts a pack into the database directory and loads its dump.
int Dvndb_unpack(const char* path, const char* server, const char* pack);
// Pages (4 KB) of the database, 0 or -1 on failure.
int Dvndb_size(const char* path);
