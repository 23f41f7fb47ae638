/*
 * Redirects a descriptor into a temporary file and reads the file back when capture ends; a second
 * helper collects what a function writes to a memory stream.
 */
#include "tests/support/capture.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

Capture::Capture(int fd) : fd_(fd) {
  fflush(nullptr);
  char name[] = "/tmp/zep_capture_XXXXXX";
  file_ = mkstemp(name);
  if (file_ < 0) abort();
  unlink(name);
  saved_ = dup(fd_);
  dup2(file_, fd_);
  active_ = true;
}

Capture::~Capture() {
  take();
  if (file_ >= 0) close(file_);
}

std::string Capture::take() {
  if (!active_) return text_;
  // Buffered text must reach the file before the descriptor is switched back.
  fflush(nullptr);
  dup2(saved_, fd_);
  close(saved_);
  active_ = false;
  lseek(file_, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = read(file_, buf, sizeof buf)) > 0) text_.append(buf, (size_t)n);
  return text_;
}

std::string stream_text(const std::function<void(FILE*)>& f) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  if (out == nullptr) abort();
  f(out);
  // Closing the stream brings buf and len to their final values.
  fclose(out);
  std::string text(buf, len);
  free(buf);
  return text;
}
