// The line profiler: modes, the sampling thread, the per-line counts and
// their printed histogram.
#include "kiv/prof.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emi/emi.h"
#include "kiv.obj/inst.h"
#include "kiv.obj/oset.h"
#include "kiv.obj/sref.h"
#include "kiv.obj/strs.h"
#include "kiv/trace.h"
#include "kiv/xcon.h"
#include "util/htbl.h"

namespace {

enum class prof_mode { exact, sampling, counting };

bool g_on = false;
prof_mode g_mode = prof_mode::exact;
// Ticks of the sampling thread not yet taken by the loop.
std::atomic<int32_t> g_ticks{0};
// The line of the last count and the instruction index of the last tick.
int32_t g_last_line = -1;
int32_t g_last_index = -1;
// The profile pool and its table: source file name -> histogram.
mtxid g_pool = MTXID_BAD;
HTBL* g_hist = nullptr;

// Last positions saved before each instruction of the runs in progress,
// innermost last.
struct saved_position {
  int32_t line;
  int32_t index;
};
std::vector<saved_position> g_saved;

// The sampling thread: at most one, stopped and joined by its owner (also
// at process exit, so no thread outlives main).
class sampler {
 public:
  ~sampler() { stop(); }

  void start(int32_t period_ms) {
    stop();
    stop_ = false;
    thread_ = std::thread([this, period_ms] { run(period_ms); });
  }

  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  bool running() const { return thread_.joinable(); }

 private:
  // Sleeps, counts one tick per wake-up, ends when told.
  void run(int32_t period_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(period_ms), [this] { return stop_; }))
      g_ticks.fetch_add(1, std::memory_order_relaxed);
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
};
sampler g_sampler;

// The profile pool and the histogram table, opened on first use.
bool open_counts() {
  if (g_hist) return true;
  if (g_pool == MTXID_BAD) g_pool = MTX_OPEN(profile);
  if (g_pool != MTXID_BAD) g_hist = htbl_create(g_pool);
  if (!g_hist) {
    EMI_PUSH(1, TRACE_MSG_NOMEM);
    return false;
  }
  return true;
}

// A histogram of at least line + 2 counters (capacity in element 0), made
// or grown in steps of PROF_HIST_CHUNK; null after 4310.
uint32_t* histogram_for(const char* file, int32_t line) {
  auto* h = reinterpret_cast<uint32_t*>(htbl_lookup(g_hist, file));
  int64_t capacity = h ? h[0] : 0;
  if (h && capacity - 2 >= line) return h;
  int64_t wanted = h ? capacity : PROF_HIST_CHUNK;
  if (wanted - 2 < line)
    wanted += (int64_t(line) + 2 - wanted + PROF_HIST_CHUNK - 1) / PROF_HIST_CHUNK * PROF_HIST_CHUNK;
  uint32_t* grown = nullptr;
  if (wanted <= INT32_MAX) {
    size_t bytes = size_t(wanted) * sizeof(uint32_t);
    grown = static_cast<uint32_t*>(h ? mtx_realloc(g_pool, h, bytes) : mtx_alloc(g_pool, bytes));
  }
  if (!grown || !htbl_insert(g_hist, file, reinterpret_cast<uintptr_t>(grown))) {
    EMI_PUSH(1, TRACE_MSG_NOMEM);
    return nullptr;
  }
  memset(grown + capacity, 0, size_t(wanted - capacity) * sizeof(uint32_t));
  grown[0] = uint32_t(wanted);
  return grown;
}

// Line and source file of the instruction at the context's pc; false when
// the module has no line table.
bool position_of(xcon* x, int32_t index, int32_t* line, std::string* file) {
  OSEG* srefs = omgr_lockseg(x->objset, x->module, OSID_SREF);
  if (!srefs) return false;
  bool found = false;
  if (srefs->numused > 0) {
    const SREF* s = sref_find(srefs, index);
    if (OSEG* strs = omgr_lockseg(x->objset, x->module, OSID_STRS)) {
      if (const char* text = strs_get(strs, s->file)) {
        *file = text;
        *line = s->line;
        found = true;
      }
      omgr_unlockseg(x->objset, x->module, OSID_STRS);
    }
  }
  omgr_unlockseg(x->objset, x->module, OSID_SREF);
  return found;
}

void count(const char* file, int32_t line) {
  // Element 0 is the capacity: lines below 1 are not counted.
  if (line < 1) return;
  uint32_t* h = histogram_for(file, line);
  if (!h) {
    emi_flush(0);
    return;
  }
  ++h[line];
  g_last_line = line;
}

// Every histogram in table order.
template <class F>
void each_histogram(F f) {
  htbl_tv* tv = htbl_tv_open(g_hist);
  if (!tv) return;
  const char* file;
  uintptr_t value;
  while (htbl_tv_next(tv, &file, &value)) f(file, reinterpret_cast<const uint32_t*>(value));
}

// "**********" per full ten, then single stars.
void write_bar(FILE* out, int64_t b) {
  int64_t tens = b > 10 ? (b - 1) / 10 : 0;
  for (int64_t i = 0; i < tens; ++i) fputs("**********", out);
  for (int64_t i = 0; i < b - 10 * tens; ++i) fputc('*', out);
}

}  // namespace

// --- Switches ------------------------------------------------------------------------

void exec_start_profile(int n) {
  g_on = true;
  if (n == 0) {
    g_mode = prof_mode::exact;
  } else if (n > 0) {
    g_mode = prof_mode::counting;  // counts the ticks of a sampler still running
  } else {
    g_mode = prof_mode::sampling;
    g_sampler.start(n == INT_MIN ? INT_MAX : -n);
  }
}

void exec_stop_profile() {
  g_on = false;
  g_sampler.stop();
}

void exec_clear_profile() {
  if (g_pool == MTXID_BAD) return;
  mtx_close(g_pool);
  g_pool = MTXID_BAD;
  g_hist = nullptr;
  g_last_line = g_last_index = -1;
}

void exec_dump_profile(int, FILE* out) {
  if (!g_hist) return;
  int64_t total = 0;
  uint32_t max = 0;
  each_histogram([&](const char*, const uint32_t* h) {
    for (uint32_t line = 1; line < h[0]; ++line) {
      total += h[line];
      if (h[line] > max) max = h[line];
    }
  });
  each_histogram([&](const char* file, const uint32_t* h) {
    fprintf(out, "Source file: %s\n", file);
    for (uint32_t line = 1; line < h[0]; ++line) {
      uint32_t c = h[line];
      if (!c) continue;
      fprintf(out, " %4d: ", int(line));
      write_bar(out, int64_t(c) * PROF_BAR_WIDTH / max);
      float percent = float(double(c) * 100.0 / double(total) + 0.005);
      fprintf(out, " (%d: %3.2f)\n", int(c), double(percent));
    }
  });
  fflush(out);
}

// --- Hooks ---------------------------------------------------------------------------------

int exec_profile_on() { return g_on; }

void exec_profile_tick(xcon* x) {
  exec_check(x);
  if (!x->iseg || !x->pc) return;
  int32_t index = inst_index(x->iseg, x->pc);
  int32_t line = 0;
  std::string file;
  if (!position_of(x, index, &line, &file)) return;
  if (!open_counts()) {
    emi_flush(0);
    return;
  }
  // Exact mode counts each entry into a line, a jump back within it too.
  if (g_mode != prof_mode::exact || line != g_last_line || index < g_last_index)
    count(file.c_str(), line);
  g_last_index = index;
}

void exec_profile_before(xcon* x) {
  exec_check(x);
  bool sampled = g_on && g_mode != prof_mode::exact;
  if (g_on && g_mode == prof_mode::exact) exec_profile_tick(x);
  if (inst_get_opcode(x->pc) == OP_FRET) {
    // The run ends here without an after: what the callee ticked stays
    // out of the caller's call line.
    if (sampled) g_ticks.store(0, std::memory_order_relaxed);
    return;
  }
  g_saved.push_back({g_last_line, g_last_index});
  if (sampled) g_ticks.store(0, std::memory_order_relaxed);
}

void exec_profile_after(xcon* x, const INST* inst) {
  exec_check(x);
  if (g_saved.empty()) return;
  saved_position saved = g_saved.back();
  g_saved.pop_back();
  if (!g_on || g_mode == prof_mode::exact) return;
  g_last_line = saved.line;
  g_last_index = saved.index;
  int32_t ticks = g_ticks.exchange(0, std::memory_order_relaxed);
  if (ticks <= 0) return;
  // The ticks belong to this instruction, wherever pc has moved.
  INST* pc = x->pc;
  x->pc = const_cast<INST*>(inst);
  for (int32_t i = 0; i < ticks; ++i) exec_profile_tick(x);
  x->pc = pc;
}

void exec_profile_call() { g_last_line = g_last_index = -1; }

// --- Views ------------------------------------------------------------------------------------

mtxid exec_profile_pool() { return g_pool; }

uint32_t exec_profile_count(const char* file, int32_t line) {
  if (!g_hist || line < 1) return 0;
  auto* h = reinterpret_cast<const uint32_t*>(htbl_lookup(g_hist, file));
  return h && uint32_t(line) < h[0] ? h[line] : 0;
}

int32_t exec_profile_ticks() { return g_ticks.load(std::memory_order_relaxed); }

int exec_profile_sampling() { return g_sampler.running(); }
