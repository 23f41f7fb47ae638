/*
 * Writes the small account and PAM files that the wrapper libraries read in place of the system's,
 * and sets the variables that lead the libraries to them. wrapped_users_write and
 * wrapped_users_setenv must be given the same dir, since the second only names paths that the
 * first has filled.
 */
#include "tests/support/wrapped_users.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

const std::string kWrapperDir = "/usr/lib/x86_64-linux-gnu";

void put(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::trunc) << text;
}

}  // namespace

std::string wrapped_users_unavailable() {
#if defined(__SANITIZE_ADDRESS__)
  // The wrappers open the C library with RTLD_DEEPBIND, which the address
  // sanitizer's run-time refuses.
  return "the PAM and NSS wrappers do not run under AddressSanitizer";
#else
  if (access((kWrapperDir + "/libpam_wrapper.so").c_str(), R_OK) != 0)
    return "pam_wrapper is not installed";
  return "";
#endif
}

void wrapped_users_write(const std::string& dir, bool with_alice, const std::string& extra_groups) {
  put(dir + "/nss/passwd", "root:x:0:0:root:/root:/bin/sh\n"
                           "zadmin:x:2001:2001:admin:/tmp:/bin/false\n" +
                               std::string(with_alice ? "alice:x:2002:2002:alice:/tmp:/bin/false\n" : ""));
  // extra_groups is appended as it stands, so it must consist of complete group lines.
  put(dir + "/nss/group", "root:x:0:\nzadmin:x:2001:\n" +
                              std::string(with_alice ? "alice:x:2002:\n" : "") + extra_groups);
  // The third field is the PAM service a user may log on to; it has to equal the name of the
  // service file written below.
  put(dir + "/pam/passdb",
      "zadmin:adminpw:zep_ess\n" + std::string(with_alice ? "alice:alicepw:zep_ess\n" : ""));
  std::string matrix = kWrapperDir + "/pam_wrapper/pam_matrix.so passdb=" + dir + "/pam/passdb";
  put(dir + "/pam/zep_ess", "auth required " + matrix + "\naccount required " + matrix + "\n");
}

void wrapped_users_setenv(const std::string& dir) {
  // LD_PRELOAD is read when a program starts, so this process itself stays unwrapped.
  const std::pair<const char*, std::string> env[] = {
      {"LD_PRELOAD", kWrapperDir + "/libpam_wrapper.so:" + kWrapperDir + "/libnss_wrapper.so"},
      {"PAM_WRAPPER", "1"},
      {"PAM_WRAPPER_SERVICE_DIR", dir + "/pam"},
      {"NSS_WRAPPER_PASSWD", dir + "/nss/passwd"},
      {"NSS_WRAPPER_GROUP", dir + "/nss/group"},
  };
  for (const auto& e : env) setenv(e.first, e.second.c_str(), 1);
}
