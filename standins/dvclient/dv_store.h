// Where a database lives: "name" or "name@server" becomes
// <DORVANEDIR>/<server>/<name>.sqlite3, beside a lock file that a session
// holds shared or exclusive for as long as the database is open.
#pragma once
#include <string>

// A name part usable in a file name: [A-Za-z0-9_.-], not empty, no leading ".".
bool dv_store_name_ok(const std::string& part);

// The database file and its server directory for a server-side name, from
// the kept settings DORVANESERVER and DORVANEDIR (or the environment when not
// set).  false with the status code to report (DV_NO_DATABASE for a name
// that cannot be a file, DV_NOT_ONLINE for a missing server directory).
bool dv_store_locate(const std::string& dbname, std::string& file, int& code);

// An open lock on a database: shared or exclusive, never waiting.
class dv_store_lock {
 public:
  ~dv_store_lock() { release(); }
  // 1 taken; 0 another session holds it in a conflicting way; -1 the lock
  // file cannot be opened.
  int take(const std::string& file, bool exclusive);
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};
