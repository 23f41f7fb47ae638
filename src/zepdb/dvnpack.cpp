// Dumps and pack files: argument-vector pipelines of the dump writer, the
// compressor and the archiver, every stage waited for.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dbutil/dbu_util.h"
#include "dbutil/dvndb_util.h"
#include "platform/Path.h"
#include "platform/interrupt.h"
#include "platform/message.h"
#include "platform/prod.h"
#include "zepdb/dvn_run.h"
#include "zepdb/dvndb.h"

namespace {

constexpr const char* kProductName = "Kelvor Ostrand Marlune";
constexpr int kNameSize = 256;

// The members of a pack, in archive order; dir marks directory items.
struct pack_item {
  // Relative to the database directory, with forward slashes. The packer hands it to the archiver
  // after -C, and allowed() compares it with paths below the staging root, so both sides must keep
  // the same form.
  const char* name;
  // Read by allowed() alone; the packer adds whatever it finds under the name, file or directory.
  bool dir;
};
// The table serves both directions: Dvndb_pack archives the items that exist, in this order, and
// allowed() accepts nothing else on unpacking. A new entry therefore changes what is written and
// what is let in.
const pack_item kItems[] = {
    {"db/dbmode.inf", false}, {"DBdump.Z", false}, {"st_root/cache", true}, {"st_root/archive", true},
    {"lib", true},            {"bin", true},       {"include", true},       {"pt", true},
    {"db/MDL_INFO", false},   {"db/patches.dat", false}, {"guild", true},   {"bitmaps", true},
    {"etc", true},            {"dcm", true},       {"options", true},       {"save", true},
    {"audit_log", true},
};

using stages = dvn_stages;

// Returns 0 when the pipeline succeeds. A descriptor of -1 leaves that end on the program's own
// standard input or output, which is how the "-" targets work.
int run(const stages& s, int in, int out) { return dvndbut_run_pipeline(s, in, out); }

// A new file for the tool's output: 0600, never through a link.
int create_private(const std::string& host) {
  struct stat st;
  // Refuses a link, directory or device under that name. When nothing is there lstat fails and the
  // test is passed over.
  if (lstat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return -1;
  // O_EXCL succeeds only on a free name, so the old file has to go first. Should the name be taken
  // again between the two calls, open fails instead of writing to it. A fresh file also gets mode
  // 0600 rather than keeping the old file's mode.
  unlink(host.c_str());
  return open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// The output file of a dump or pack, in Windows form; "-" for standard output.
bool resolve_target(const char* path, const char* target, const char* ext, const char* parent_error,
                    std::string* out) {
  // The default file name is the last name of the database path plus ext. With a last name of
  // sales and .dmp, no target gives sales.dmp in the current directory, an existing directory
  // D:\out gives D:\out\sales.dmp, and any other target is taken as the file name itself.
  const char* last = Path_GetNameLast(path);
  if (!last) {
    Msg_Print(MSG_ERROR, "Path_GetNameLast(%s) failed.\n", path);
    return false;
  }
  std::string file = std::string(last) + ext;
  if (target && !strcmp(target, "-")) {
    *out = "-";
    return true;
  }
  // An empty dir means that target names a file; otherwise dir is the directory to put the default
  // name in. A null or empty target counts as ".".
  std::string dir = target && *target && !Path_IsDir(target) ? "" : target && *target ? target : ".";
  if (!dir.empty()) {
    if (dir == ".") dir = Path_GetCurrent();
    if (dir.empty()) return false;
    const char* joined = Path_AddName(dir.c_str(), file.c_str());
    if (!joined) {
      Msg_Print(MSG_ERROR, "Path_AddName(%s, %s) failed.\n", dir.c_str(), file.c_str());
      return false;
    }
    *out = joined;
  } else {
    *out = target;
    std::string parent = *out;
    size_t cut = parent.find_last_of("\\/");
    // For D:\out\x.dmp the cut is at 6 and the parent is D:\out. For \x.dmp the cut is 0, and one
    // character is kept so that the parent is the root and not an empty string. A bare file name
    // has no parent to check.
    parent = cut == std::string::npos ? "." : parent.substr(0, cut ? cut : 1);
    if (cut != std::string::npos && !Path_IsDir(parent.c_str())) {
      Msg_Print(MSG_ERROR, parent_error, parent.c_str());
      return false;
    }
  }
  // The access calls need the host form of the path, while messages and the result keep the
  // Windows form. The existing file is only announced here; create_private replaces it later.
  std::string host = dvn_host(*out);
  if (!host.empty() && access(host.c_str(), F_OK) == 0) {
    if (access(host.c_str(), W_OK) != 0) {
      Msg_Print(MSG_ERROR, "A file or directory named %s already exists and is not writeable.\n", out->c_str());
      return false;
    }
    Msg_Print(MSG_OUT, "File %s already exists.  It will be recreated.\n", out->c_str());
  }
  return true;
}

// Name, connection and optional lock around one dump or pack.
template <class F>
int locked_run(const char* path, int lock, const char* what, const char* conn_error, F&& work) {
  // The name is fetched before the connection is set up because the connection error prints it.
  // work receives this buffer and returns 1 or 0, and its result is passed on unless unlocking
  // fails.
  char name[kNameSize];
  if (!Dvndbut_get_dvn_dbname(path, name, sizeof name)) {
    Msg_Print(MSG_ERROR, "Cannot get database name for %s\n", path ? path : "");
    return 0;
  }
  if (!Dvndbut_init_db(path)) {
    Msg_Print(MSG_ERROR, conn_error, name);
    return 0;
  }
  std::string canceled = std::string("Database ") + what + " canceled.\n";
  if (interrupt_IsSet()) {
    Msg_Print(MSG_OUT, "%s", canceled.c_str());
    return 0;
  }
  // Stays -1 when no lock is asked for. A failed lock returns at once, so below this block a level
  // of 0 or more means that a lock is held and must be released.
  int level = -1;
  if (lock) {
    Dvndbut_send_lock_message(path, what);
    level = Dvndbut_lock_database(name);
    if (level < 0) {
      Msg_Print(MSG_ERROR, "Could not lock database %s, %s cannot complete.  Exiting zepdb %s command.\n", name,
                what, what);
      return 0;
    }
  }
  // Asks again, since an interrupt may have come while the lock was being taken. A cancel here
  // must not return directly: it gives 0 and goes on to the unlock below.
  int ok = interrupt_IsSet() ? (Msg_Print(MSG_OUT, "%s", canceled.c_str()), 0) : work(name);
  if (level >= 0) {
    bool unlocked = Dvndbut_unlock_database(level);
    dbu_close();  // the lock's connection ends with the command
    // A failed unlock turns even a successful dump or pack into a 0 result. The output file
    // already written stays.
    if (!unlocked) {
      Msg_Print(MSG_ERROR, "Could not unlock database %s.  The %s did not complete successfully.\n", name, what);
      return 0;
    }
  }
  return ok;
}

}  // namespace

int Dvndb_dump(const char* path, const char* target, int lock) {
  return locked_run(
      path, lock, "dump",
      "Cannot dump database %s since information needed to connect to the database server cannot be set.\n",
      [&](const char* name) {
        std::string file;
        // Runs inside locked_run, so a bad target is reported after the connection and the lock,
        // and the lock is still released.
        if (!resolve_target(path, target, ".dmp", "Parent dumpfile directory does not exist: %s.\n", &file))
          return 0;
        std::string writer = dvn_tool(prod_GetDbutilDir(), "zepdb_dump_dvn", "The database dump cannot continue.");
        if (writer.empty()) return 0;
        std::string db = std::string(path) + "\\db";
        bool to_stdout = file == "-";
        if (to_stdout)
          Msg_Print(MSG_OUT, "\nDumping database %s to standard output\n\n", db.c_str());
        else
          Msg_Print(MSG_OUT, "\nDumping database %s to %s\n\n", db.c_str(), file.c_str());
        stages s = {{writer, name}};
        Msg_Print(MSG_DEBUG, "About to execute command: %s\n", dvn_line(s).c_str());
        // The last chance to cancel before create_private removes an existing dump file, so a
        // cancel up to here leaves the old file untouched.
        if (interrupt_IsSet()) {
          Msg_Print(MSG_OUT, "Database dump canceled.\n");
          return 0;
        }
        // Text waiting in the stdio buffers goes out before the writer uses the same streams;
        // otherwise it could appear after or inside the dump on standard output.
        fflush(stdout), fflush(stderr);
        std::string host = to_stdout ? "" : dvn_host(file);
        int out = to_stdout ? -1 : create_private(host);
        // A file that could not be created gives -1 and so shares the failure path of a failed
        // writer.
        int rc = to_stdout || out >= 0 ? run(s, -1, out) : -1;
        if (out >= 0) close(out);
        fflush(stdout), fflush(stderr);
        if (rc != 0) {
          // A half-written dump must not stay under the final name.
          if (!to_stdout) unlink(host.c_str());
          Msg_Print(MSG_ERROR, "%s failed during zepdb dump.\n", writer.c_str());
          Msg_Print(MSG_DEBUG, "process_exec_system_redirect(%s) return status = %d\n", dvn_line(s).c_str(), rc);
          return 0;
        }
        if (to_stdout)
          Msg_Print(MSG_OUT, "\nDatabase %s dumped to standard output.\n", path);
        else
          Msg_Print(MSG_OUT, "\nDatabase %s dumped to file %s\n", path, file.c_str());
        return 1;
      });
}

int Dvndb_pack(const char* path, const char* target, int level, int lock) {
  // An out-of-range level is replaced, so 0 or 12 becomes 6. The command line's compress_level()
  // refuses such values instead.
  if (level < 1 || level > 9) level = 6;
  return locked_run(
      path, lock, "pack",
      "Cannot pack database %s since information needed to connect to the database server cannot be set.\n",
      [&](const char* name) {
        std::string file;
        if (!resolve_target(path, target, ".cpk", "Parent packfile directory does not exist: %s.\n", &file))
          return 0;
        const char* cannot = "The database pack cannot continue.";
        std::string writer = dvn_tool(prod_GetDbutilDir(), "zepdb_dump_dvn", cannot);
        // Each lookup depends on the one before, so the first missing tool ends the chain and one
        // test of tar covers all three.
        std::string zip = writer.empty() ? "" : dvn_tool(prod_GetUtildir(), "zep_zip", cannot);
        std::string tar = zip.empty() ? "" : dvn_tool(prod_GetUtildir(), "bsdtar", cannot);
        if (tar.empty()) return 0;
        bool to_stdout = file == "-";
        std::string db = std::string(path) + "\\db", opt = "-" + std::to_string(level);
        if (to_stdout)
          Msg_Print(MSG_OUT, "\nPacking database %s to standard output.\n", db.c_str());
        else
          Msg_Print(MSG_OUT, "\nPacking database %s to file %s\n\n", db.c_str(), file.c_str());
        fflush(stderr);
        // The compressed dump is written into the database directory itself, because the archiver
        // is started there and picks it up as the item DBdump.Z. It has to be complete before the
        // second pipeline starts.
        std::string dir = dvn_host(path), dumpz = dir + "/DBdump.Z";
        stages s = {{writer, name}, {zip, opt}};
        Msg_Print(MSG_DEBUG, "About to execute command: %s\n", dvn_line(s).c_str());
        if (interrupt_IsSet()) {
          Msg_Print(MSG_OUT, "Database pack canceled.\n");
          return 0;
        }
        int out = create_private(dumpz);
        int rc = out >= 0 ? run(s, -1, out) : -1;
        if (out >= 0) close(out);
        // Once the temporary dump has been attempted, each return below goes through here to
        // remove DBdump.Z; ok is passed through unchanged. A new early return must do the same.
        auto finish = [&](int ok) {
          if (unlink(dumpz.c_str()) != 0) Msg_Print(MSG_WARNING, "Could not remove file %s\n", (std::string(path) + "\\DBdump.Z").c_str());
          return ok;
        };
        if (rc != 0) {
          Msg_Print(MSG_ERROR, "%s or %s failed during zepdb pack.\n", writer.c_str(), zip.c_str());
          Msg_Print(MSG_DEBUG, "process_exec_system_redirect(%s) return status = %d\n", dvn_line(s).c_str(), rc);
          return finish(0);
        }
        // Items that exist, in pack order; the archiver never follows links.
        std::vector<std::string> tar_argv = {tar, "cf", "-", "-C", dir};
        // A missing item is skipped without a message, but one that exists and cannot be read ends
        // the whole pack, so no pack is made with a silent gap.
        for (const pack_item& item : kItems) {
          std::string host = dir + "/" + item.name;
          struct stat st;
          if (lstat(host.c_str(), &st) != 0) continue;
          if (access(host.c_str(), R_OK) != 0) {
            std::string win = std::string(path) + "\\" + item.name;
            Msg_Print(MSG_ERROR, "Cannot read '%s'\n.%s cannot be added to pack file.\n", win.c_str(), win.c_str());
            return finish(0);
          }
          tar_argv.push_back(item.name);
        }
        // Standard output gets the plain archive, a file gets it compressed. Dvndb_unpack_extract
        // relies on this split: it runs the decompressor for a file but not for standard input.
        stages p = to_stdout ? stages{tar_argv} : stages{tar_argv, {zip, opt}};
        std::string host = to_stdout ? "" : dvn_host(file);
        out = to_stdout ? -1 : create_private(host);
        if (!to_stdout && out < 0) {
          Msg_Print(MSG_ERROR, "exec_pipe failed!\n");
          return finish(0);
        }
        rc = run(p, -1, out);
        if (out >= 0) close(out);
        if (rc != 0) {
          if (!to_stdout) unlink(host.c_str());
          Msg_Print(MSG_ERROR, "%s failed during zepdb pack.\n", dvn_line(p).c_str());
          return finish(0);
        }
        // An interrupt during archiving also discards a pack that was finished, so a canceled
        // command leaves no file.
        if (interrupt_IsSet()) {
          if (!to_stdout) unlink(host.c_str());
          Msg_Print(MSG_OUT, "Database pack canceled.\n");
          return finish(0);
        }
        if (to_stdout)
          Msg_Print(MSG_OUT, "\nDatabase %s packed to standard output.\n", path);
        else
          Msg_Print(MSG_OUT, "\nDatabase %s packed to file %s\n", path, file.c_str());
        return finish(1);
      });
}

namespace {

namespace fs = std::filesystem;

// True when rel (a path below the staging root) may come from a pack.
bool allowed(const std::string& rel, bool is_dir) {
  // Accepts an item itself when its kind matches, anything inside a directory item, and a
  // directory leading to an item. Thus lib/x passes, libx fails because the slash is part of the
  // comparison, db passes as a directory, and db/other fails.
  for (const pack_item& item : kItems) {
    std::string n = item.name;
    if (rel == n) return item.dir == is_dir;
    if (item.dir && rel.compare(0, n.size() + 1, n + "/") == 0) return true;  // inside a directory item
    if (is_dir && n.compare(0, rel.size() + 1, rel + "/") == 0) return true;  // a parent ("db", "st_root")
  }
  return false;
}

// Every entry below root is a plain file or directory that a pack may hold.
bool check_tree(const fs::path& root, const fs::path& dir) {
  // Uses symlink_status so that a link is seen as a link and refused, not judged by what it points
  // to. The first refused entry or iteration error fails the whole tree, before overlay() has
  // moved anything.
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    fs::file_status st = it->symlink_status(ec);
    bool is_dir = fs::is_directory(st), is_file = fs::is_regular_file(st);
    std::string rel = fs::relative(it->path(), root, ec).generic_string();
    if ((!is_dir && !is_file) || !allowed(rel, is_dir)) return false;
    if (is_dir && !check_tree(root, it->path())) return false;
  }
  return !ec;
}

// Moves the staged tree into place, merging directories.
bool overlay(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    fs::path dest = to / it->path().filename();
    if (fs::is_directory(it->symlink_status())) {
      // An existing directory is kept and filled, so files in it that the pack lacks survive. A
      // link or file standing where a directory is needed stops the move; following the link would
      // put files elsewhere.
      fs::file_status ds = fs::symlink_status(dest, ec);
      if (fs::exists(ds) && !fs::is_directory(ds)) return false;
      if (!fs::exists(ds) && !fs::create_directory(dest, ec)) return false;
      if (!overlay(it->path(), dest)) return false;
    } else {
      fs::file_status ds = fs::symlink_status(dest, ec);
      if (fs::is_directory(ds) || fs::is_symlink(ds)) return false;
      // Replaces a regular file of the same name. Entries moved before a failure stay where they
      // were put.
      fs::rename(it->path(), dest, ec);
      if (ec) return false;
    }
  }
  return !ec;
}

}  // namespace

int Dvndb_unpack_extract(const char* path, const char* pack) {
  const char* cannot = "The database unpack cannot continue.";
  std::string tar = dvn_tool(prod_GetUtildir(), "bsdtar", cannot);
  std::string unzip = tar.empty() ? "" : dvn_tool(prod_GetUtildir(), "zep_unzip", cannot);
  if (unzip.empty()) return 0;
  std::string dir = dvn_host(path ? path : "");
  bool from_stdin = !pack || !strcmp(pack, "-");
  // Staging inside the target directory serves overlay(), whose rename cannot cross file systems.
  // mkdtemp replaces the six X characters in place and creates the directory for the owner alone.
  std::string staging = dir + "/.unpack.XXXXXX";
  if (dir.empty() || !mkdtemp(staging.data())) {
    Msg_Print(MSG_ERROR, "Cannot extract pack file %s\n", pack ? pack : "-");
    return 0;
  }
  std::vector<std::string> extract = {tar, "xf", "-", "-C", staging, "--no-same-owner", "--no-same-permissions"};
  // The decompressor is added only for a named pack file; data from standard input must already be
  // a plain archive, as Dvndb_pack writes it to standard output.
  stages s = from_stdin ? stages{extract} : stages{{unzip}, extract};
  Msg_Print(MSG_DEBUG, "About to chdir to %s\n", path);
  Msg_Print(MSG_DEBUG, "About to execute command: %s\n", dvn_line(s).c_str());
  int in = from_stdin ? -1 : open(dvn_host(pack).c_str(), O_RDONLY | O_CLOEXEC);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  bool ok = (from_stdin || in >= 0) && run(s, in, null) == 0;
  if (in >= 0) close(in);
  if (null >= 0) close(null);
  // The order matters: extraction must have succeeded and the whole tree been checked before the
  // first file reaches the database directory. The staging directory is removed in either case.
  ok = ok && check_tree(staging, staging) && overlay(staging, dir);
  std::error_code ec;
  fs::remove_all(staging, ec);  // never follows links
  if (!ok) {
    Msg_Print(MSG_ERROR, "Cannot extract pack file %s\n", pack ? pack : "-");
    return 0;
  }
  return 1;
}
