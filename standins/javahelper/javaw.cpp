// javaw: stands in for the Java runtime that the system starts under its
// installation home (<home>/jre/bin/javaw) with the product's helper
// classes.  Command line: -cp <class path> <class> <arguments>.  The class
// path is not used: the home is the directory two levels above the
// program's own.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "javahelper/jh_classes.h"

namespace {

std::string home_of_program() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string path(buf, static_cast<size_t>(n));
  for (int i = 0; i < 3; i++) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    path.resize(slash);
  }
  return path.empty() ? "/" : path;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 3 || args[0] != "-cp") {
    fprintf(stderr, "Usage: javaw -cp <class path> <class> [args...]\n");
    return 1;
  }
  const std::string& cls = args[2];
  std::vector<std::string> rest(args.begin() + 3, args.end());
  auto arg = [&](size_t i) { return i < rest.size() ? rest[i] : std::string(); };
  // KVNP and ZepRCFile get the verbose flag first, then the command.
  if (cls == "com.brannwick.cm.util.KVNP") return jh_kvnp(arg(1));
  if (cls == "com.brannwick.cm.util.ZepRCFile") return jh_rcfile(arg(1));
  if (cls == "com.brannwick.cm.util.MacUtilities") return jh_mac(arg(0), home_of_program());
  if (cls == "com.brannwick.cm.server.ZepServer" && arg(0) == "getServerProtocol") {
    printf("http\n");
    return 0;
  }
  fprintf(stderr, "Error: Could not find or load main class %s\n", cls.c_str());
  return 1;
}
