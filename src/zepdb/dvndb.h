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
