// Processes over the POSIX layer's process calls.
#include "platform/Process.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "norvale/src/norvale.h"
#include "platform/Path.h"
#include "platform/platform_errno.h"
#include "win32/w32_drive.h"
#include "win32/w32_error.h"

namespace {

// The error codes this unit reports, by their numbers.
constexpr int kErrRunFailed = 1;
constexpr int kErrNoProgram = 2;
constexpr int kErrTooLong = 3;

// A run of the POSIX layer (1 with the status, else 0) as this unit gives it.
int run_result(int ran, int status) {
  if (!ran) {
    platform_errno = kErrRunFailed;
    return -1;
  }
  platform_errno = 0;
  return status;
}

// Appends the quoted text when it fits with a separator and the
// terminator.
bool append_quoted(std::string& line, size_t size, const char* text) {
  const char* quoted = Norvale_QuoteArg(text);
  size_t need = line.size() + strlen(quoted) + 2;
  if (need > size) return false;
  if (!line.empty()) line += ' ';
  line += quoted;
  return true;
}

void close_fd(int fd) {
  if (fd >= 0) close(fd);
}

// A pipeline failure, after its message: the message flushed, the pending
// pipe end closed.
int pipeline_failed(int pending) {
  fflush(stderr);
  close_fd(pending);
  return 0;
}

// The pipeline's output file: created or truncated, never through a link.
int open_output(const char* name) {
  std::string host;
  if (!name || !w32_host_path(name, host)) return -1;
  return open(host.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
}

}  // namespace

char* Process_BuildCommand(char* buffer, size_t size, const char* directory,
                           const char* program, ...) {
  if (!buffer || !program) {
    platform_errno = EINVAL;
    return nullptr;
  }
  std::string path = program;
  if (directory) {
    path = Path_AddName(directory, program);
    if (path.empty()) {
      platform_errno = kErrNoProgram;
      return nullptr;
    }
  }
  std::string line;
  bool fits = append_quoted(line, size, path.c_str());
  va_list ap;
  va_start(ap, program);
  while (const char* arg = va_arg(ap, const char*))
    if (fits) fits = append_quoted(line, size, arg);
  va_end(ap);
  if (!fits) {
    platform_errno = kErrTooLong;
    return nullptr;
  }
  memcpy(buffer, line.c_str(), line.size() + 1);
  platform_errno = 0;
  return buffer;
}

const char* Process_GetOutput(const char* command) {
  thread_local std::string last;
  int status = 0;
  const char* text = norvale_Process_Output(command, nullptr, &status, 0, PROCESS_SHOW_FLAGS);
  if (!text) {
    last.clear();
    platform_errno = kErrRunFailed;
    return nullptr;
  }
  last = text;
  platform_errno = 0;
  return last.c_str();
}

int Process_RunArgv(const char* const* argv) {
  if (!argv || !argv[0]) return run_result(0, 0);
  int status = 0;
  int ran = norvale_Process_Run(argv[0], argv, &status, PROCESS_SHOW_FLAGS);
  return run_result(ran, status);
}

int Process_Run(const char* command) {
  int status = 0;
  int ran = norvale_Process_Run(command, nullptr, &status, PROCESS_SHOW_FLAGS);
  return run_result(ran, status);
}

int Process_RunRedirect(const char* command, const char* out_file, const char* err_file) {
  int status = 0;
  int ran = norvale_Process_RunRedirect(command, nullptr, &status, out_file, err_file, 0,
                                        PROCESS_SHOW_FLAGS);
  return run_result(ran, status);
}

int Process_Pipeline(const char* const* commands, const char* out_file, int* ids) {
  if (ids) ids[0] = -1;
  if (!commands || !commands[0]) return 1;
  int in = -1;  // the first member reads this process's standard input
  for (int i = 0; commands[i]; i++) {
    int out = -1, next_in = -1;
    if (commands[i + 1]) {
      int fds[2];
      if (pipe2(fds, O_CLOEXEC) != 0) {
        fprintf(stderr, "ERROR: CreatePipe failed (%d).\n", (int)w32_error_from_errno(errno));
        return pipeline_failed(in);
      }
      next_in = fds[0];
      out = fds[1];
    } else if ((out = open_output(out_file)) < 0) {
      fprintf(stderr, "ERROR: Can not create output file %s.\n", out_file ? out_file : "");
      return pipeline_failed(in);
    }
    int pid = norvale_Process_ForkexecInOut(commands[i], nullptr, in, out, -1,
                                            PROCESS_SHOW_FLAGS);
    // The child holds its own copies now.
    close_fd(in);
    close_fd(out);
    if (pid < 0) {
      close_fd(next_in);
      return 0;
    }
    if (ids) {
      ids[i] = pid;
      ids[i + 1] = -1;
    }
    in = next_in;
  }
  platform_errno = 0;
  return 1;
}
