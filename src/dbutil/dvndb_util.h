// Product-specific parts of the tools' database access: server-side names,
// the default server and its host, the client's connection settings, the
// database directory's files, the lock notice and the dump load.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

constexpr int DVNDBUT_PATH_MAX = 255;      // DORVANEDIR and other built paths
constexpr int DVNDBUT_WORD_SIZE = 513;     // words of dorvanedb and DBINFO
constexpr int DVNDBUT_COMPUTER_MAX = 15;   // characters of an instance name
extern const char DVNDBUT_PRODUCT[];       // the server product's name in messages
extern const char DVNDBUT_EXE[];           // suffix of the product's program files

int Dvndbut_create_database_name(const char* path, const char* server, char* buffer, int size);
int Dvndbut_get_dvn_dbname(const char* path, char* buffer, int size);
// The part after "@" of the database's name; the default server when the
// name has none.
int Dvndbut_get_server_name(const char* path, char* buffer, int size);
int Dvndbut_dflt_server(char* buffer, int size, char* host, int host_size);
int Dvndbut_server_host(const char* server, char* buffer, int size);
int Dvndbut_update_peerbook(const char* server, const char* host);
int Dvndbut_set_auth_params(const char* server);
int Dvndbut_init_db(const char* path);
int dvndbut_init_db_server(const char* name);
int Dvndbut_check_server_host(const char* path, const char* server);
int Dvndbut_dbms_name(char* buffer);
int Dvndbut_dbinfo_value(FILE* file, const char* key, char* buffer, int size);
int Dvndbut_lock_database(const char* name);
int Dvndbut_unlock_database(int level);
void Dvndbut_send_lock_message(const char* path, const char* command);
int Dvndbut_load(const char* path, const char* server, const char* input, int packed);
int Dvndbut_reset_password(const char* path);
int Dvndbut_set_oracle_env(const char* path, const char* sid);

// The computer's instance name: at most 15 characters, lower case, a first
// character that is not a letter replaced by "a", any later one that is not
// a letter, digit or "_" by "_".
void dvndbut_instance_name(const char* computer, char* buffer, int size);

// Where the administrator's account comes from: the packed form (domain,
// user and password, each ended by a zero byte) into buffer; 0 on success,
// -1 when missing, else the size needed.  The default source (also after
// NULL) is the router's post (prodadm_GetAdminUserInfo), so a program
// installs its router for posts first; tests install their own source.
typedef int (*dvndbut_admin_source)(char* buffer, int size);
void dvndbut_set_admin_source(dvndbut_admin_source source);

// Test seam: forgets that the connection settings were made.
void dvndbut_reset();

// Runs argument vectors as a pipeline, never through a shell; in and out
// are the first stage's input and the last stage's output (-1: this
// process's own).  0 when every stage started and exited 0.
int dvndbut_run_pipeline(const std::vector<std::vector<std::string>>& stages, int in, int out);
