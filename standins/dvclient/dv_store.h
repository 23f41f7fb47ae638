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

// The server directory belongs to the administrator account: the setting
// WIN32USER ("domain\user" or "user") when it names an account of this
// computer, else root.  Gives the directory of a database file to that
// account with mode 0700 and each plain file in it with mode 0600, so that
// only that account and root can open the server's databases.  A process
// that is not root cannot give files away: they stay its own.  false when
// the directory cannot be made so.
bool dv_store_secure_server(const std::string& file);
// Gives a file just made in the server directory to the directory's owner;
// false when this process cannot (the file then stays its own).
bool dv_store_own(int fd, const std::string& file);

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
