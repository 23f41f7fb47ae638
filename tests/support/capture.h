// Captures what a process writes to a standard descriptor (1 or 2), at the
// descriptor level, so output from printf, iostreams and write() all count.
#pragma once
#include <cstdio>
#include <functional>
#include <string>

class Capture {
 public:
  explicit Capture(int fd);  // starts capturing
  ~Capture();                // restores the descriptor
  std::string take();        // stops capturing and returns what was written

 private:
  int fd_;
  int saved_ = -1;
  int file_ = -1;
  bool active_ = false;
  std::string text_;
};

// Runs a function with stdout and stderr captured.
struct Captured {
  std::string out, err;
};
template <class F>
Captured capture_both(F&& f) {
  Capture o(1), e(2);
  f();
  Captured c;
  c.out = o.take();
  c.err = e.take();
  return c;
}

// What f writes to the stream it is given, as text.
std::string stream_text(const std::function<void(FILE*)>& f);
