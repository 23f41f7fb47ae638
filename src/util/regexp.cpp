#include "util/regexp.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "emi/emi.h"
#include "util/kiv_assert.h"

namespace {

// Node layout: opcode byte, 16-bit big-endian offset to the next node (0: none;
// backwards for BACK), then the operand.
constexpr unsigned char END = 0;      // end of program
constexpr unsigned char BOL = 1;      // start of the subject
constexpr unsigned char EOL = 2;      // end of the subject
constexpr unsigned char ANY = 3;      // any one character
constexpr unsigned char ANYOF = 4;    // operand: NUL-terminated members
constexpr unsigned char ANYBUT = 5;   // operand: NUL-terminated non-members
constexpr unsigned char BRANCH = 6;   // operand: one alternative; next: the following alternative
constexpr unsigned char BACK = 7;     // loop back (next points backwards)
constexpr unsigned char EXACTLY = 8;  // operand: NUL-terminated literal
constexpr unsigned char NOTHING = 9;  // empty match
constexpr unsigned char STAR = 10;    // operand: a simple node, repeated 0 or more times
constexpr unsigned char PLUS = 11;    // operand: a simple node, repeated 1 or more times
constexpr unsigned char OPEN = 20;    // OPEN + n: group n starts here
constexpr unsigned char CLOSE = 30;   // CLOSE + n: group n ends here
constexpr int NODE_HEADER = 3;
constexpr const char* META = "^$.[()|?*+\\";

// Flags of a parsed piece.
constexpr int WORST = 0;     // may match the empty text
constexpr int HASWIDTH = 1;  // never matches the empty text
constexpr int SIMPLE = 2;    // one character, usable by STAR and PLUS
constexpr int SPSTART = 4;   // begins with a "*" or "+" piece

bool is_mult(char c) { return c == '*' || c == '+' || c == '?'; }

// Head of the pattern that errors are reported against.
thread_local char error_pattern[REGEXP_ERR_PATTERN_MAX + 1];

void set_error_pattern(const char* pattern) {
  snprintf(error_pattern, sizeof error_pattern, "%s", pattern ? pattern : "");
}

// Two-pass compiler: the first pass only counts the program size, the second
// emits into the allocated code.  Nodes are code offsets; -1 is failure.
struct Compiler {
  const char* parse;
  int npar = 1;
  bool emit = false;
  long size = 0;
  unsigned char* code = nullptr;
  long pos = 0;
  const char* error = nullptr;

  int fail(const char* msg) {
    if (!error) error = msg;
    return -1;
  }

  int node(unsigned char op) {
    int at = static_cast<int>(pos);
    if (!emit) {
      size += NODE_HEADER;
      return 1;
    }
    code[pos++] = op;
    code[pos++] = 0;
    code[pos++] = 0;
    return at;
  }
  void byte(unsigned char b) {
    if (emit)
      code[pos++] = b;
    else
      size++;
  }
  // Puts an operator node in front of the operand node at opnd.
  void insert(unsigned char op, int opnd) {
    if (!emit) {
      size += NODE_HEADER;
      return;
    }
    memmove(code + opnd + NODE_HEADER, code + opnd, pos - opnd);
    pos += NODE_HEADER;
    code[opnd] = op;
    code[opnd + 1] = 0;
    code[opnd + 2] = 0;
  }
  int next_of(int p) const {
    int off = (code[p + 1] << 8) | code[p + 2];
    if (off == 0) return -1;
    return code[p] == BACK ? p - off : p + off;
  }
  // Sets the next pointer of the last node of the chain from p.
  void tail(int p, int val) {
    if (!emit) return;
    int scan = p;
    for (int n; (n = next_of(scan)) >= 0;) scan = n;
    int off = code[scan] == BACK ? scan - val : val - scan;
    code[scan + 1] = static_cast<unsigned char>(off >> 8);
    code[scan + 2] = static_cast<unsigned char>(off);
  }
  // tail() on the operand of a BRANCH; nothing for other nodes.
  void optail(int p, int val) {
    if (emit && p >= 0 && code[p] == BRANCH) tail(p + NODE_HEADER, val);
  }

  int reg(bool paren, int* flagp);
  int branch(int* flagp);
  int piece(int* flagp);
  int atom(int* flagp);
  int cls();
};

// A whole pattern or a parenthesised group.
int Compiler::reg(bool paren, int* flagp) {
  *flagp = HASWIDTH;
  int ret = -1, parno = 0, flags;
  if (paren) {
    if (npar >= NSUBEXP) return fail("too many ()");
    parno = npar++;
    ret = node(static_cast<unsigned char>(OPEN + parno));
  }
  int br = branch(&flags);
  if (br < 0) return -1;
  if (ret >= 0)
    tail(ret, br);
  else
    ret = br;
  if (!(flags & HASWIDTH)) *flagp &= ~HASWIDTH;
  *flagp |= flags & SPSTART;
  while (*parse == '|') {
    parse++;
    br = branch(&flags);
    if (br < 0) return -1;
    tail(ret, br);
    if (!(flags & HASWIDTH)) *flagp &= ~HASWIDTH;
    *flagp |= flags & SPSTART;
  }
  int ender = node(paren ? static_cast<unsigned char>(CLOSE + parno) : END);
  tail(ret, ender);
  if (emit)
    for (int b = ret; b >= 0; b = next_of(b)) optail(b, ender);
  if (paren) {
    if (*parse != ')') return fail("unmatched ()");
    parse++;
  } else if (*parse != '\0') {
    return fail(*parse == ')' ? "unmatched ()" : "junk on end");
  }
  return ret;
}

// One alternative: a sequence of pieces.
int Compiler::branch(int* flagp) {
  *flagp = WORST;
  int ret = node(BRANCH), chain = -1, flags;
  while (*parse != '\0' && *parse != '|' && *parse != ')') {
    int latest = piece(&flags);
    if (latest < 0) return -1;
    *flagp |= flags & HASWIDTH;
    if (chain < 0)
      *flagp |= flags & SPSTART;
    else
      tail(chain, latest);
    chain = latest;
  }
  if (chain < 0) node(NOTHING);
  return ret;
}

// An atom with an optional repetition.  A simple "*" or "+" is one node;
// otherwise x* becomes (x&|) and x+ becomes x(&|), & looping back to x.
int Compiler::piece(int* flagp) {
  int flags;
  int ret = atom(&flags);
  if (ret < 0) return -1;
  char op = *parse;
  if (!is_mult(op)) {
    *flagp = flags;
    return ret;
  }
  if (!(flags & HASWIDTH) && op != '?') return fail("*+ operand could be empty");
  *flagp = op == '?' ? WORST : op == '*' ? (WORST | SPSTART) : (HASWIDTH | SPSTART);
  if (op == '*' && (flags & SIMPLE)) {
    insert(STAR, ret);
  } else if (op == '*') {
    insert(BRANCH, ret);
    optail(ret, node(BACK));
    optail(ret, ret);
    tail(ret, node(BRANCH));
    tail(ret, node(NOTHING));
  } else if (op == '+' && (flags & SIMPLE)) {
    insert(PLUS, ret);
  } else if (op == '+') {
    int next = node(BRANCH);
    tail(ret, next);
    tail(node(BACK), ret);
    tail(next, node(BRANCH));
    tail(ret, node(NOTHING));
  } else {  // x? becomes (x|)
    insert(BRANCH, ret);
    tail(ret, node(BRANCH));
    int next = node(NOTHING);
    tail(ret, next);
    optail(ret, next);
  }
  parse++;
  if (is_mult(*parse)) return fail("nested *?+");
  return ret;
}

// A bracket class, after its "[".
int Compiler::cls() {
  int ret;
  if (*parse == '^') {
    ret = node(ANYBUT);
    parse++;
  } else {
    ret = node(ANYOF);
  }
  if (*parse == ']' || *parse == '-') byte(static_cast<unsigned char>(*parse++));
  while (*parse != '\0' && *parse != ']') {
    if (*parse != '-') {
      byte(static_cast<unsigned char>(*parse++));
      continue;
    }
    parse++;
    if (*parse == ']' || *parse == '\0') {
      byte('-');
      continue;
    }
    int from = static_cast<unsigned char>(parse[-2]) + 1;
    int to = static_cast<unsigned char>(*parse);
    if (from > to + 1) return fail("invalid [] range");
    for (; from <= to; from++) byte(static_cast<unsigned char>(from));
    parse++;
  }
  byte('\0');
  if (*parse != ']') return fail("unmatched []");
  parse++;
  return ret;
}

int Compiler::atom(int* flagp) {
  *flagp = WORST;
  int ret, flags;
  switch (*parse++) {
    case '^':
      return node(BOL);
    case '$':
      return node(EOL);
    case '.':
      *flagp |= HASWIDTH | SIMPLE;
      return node(ANY);
    case '[':
      *flagp |= HASWIDTH | SIMPLE;
      return cls();
    case '(':
      ret = reg(true, &flags);
      if (ret < 0) return -1;
      *flagp |= flags & (HASWIDTH | SPSTART);
      return ret;
    case '\0':
    case '|':
    case ')':
      return fail("internal urp");  // the callers stop at these
    case '?':
    case '+':
    case '*':
      return fail("?+* follows nothing");
    case '\\':
      if (*parse == '\0') return fail("trailing \\");
      ret = node(EXACTLY);
      byte(static_cast<unsigned char>(*parse++));
      byte('\0');
      *flagp |= HASWIDTH | SIMPLE;
      return ret;
    default: {
      parse--;
      size_t len = strcspn(parse, META);
      if (len == 0) return fail("internal disaster");
      if (len > 1 && is_mult(parse[len])) len--;  // the operator takes the last character
      *flagp |= HASWIDTH;
      if (len == 1) *flagp |= SIMPLE;
      ret = node(EXACTLY);
      while (len-- > 0) byte(static_cast<unsigned char>(*parse++));
      byte('\0');
      return ret;
    }
  }
}

// --- Matching -------------------------------------------------------------------

// The matcher backtracks with an explicit stack of choice points, so a long
// subject costs heap, never call depth.  Group positions are set as OPEN and
// CLOSE nodes are passed and restored from an undo log on backtracking; the
// last repetition of a group therefore keeps its span.
struct Choice {
  bool alternative;  // a BRANCH alternative still to try, else a STAR/PLUS to shorten
  int node;          // the next alternative's BRANCH, or the node after the repetition
  const char* save;  // input position at the choice
  int count;         // repetitions taken now
  int min;           // fewest repetitions allowed
  char nextch;       // the literal that must follow the repetition, or 0
  size_t undo;       // undo-log length at the choice
};

struct Undo {
  const char** slot;
  const char* old;
};

struct Matcher {
  regexp* prog;
  const unsigned char* code;
  const char* input;  // current position
  const char* bol;    // start of the subject
  std::vector<Choice>& choices;
  std::vector<Undo>& undo;

  int next_of(int p) const {
    int off = (code[p + 1] << 8) | code[p + 2];
    if (off == 0) return -1;
    return code[p] == BACK ? p - off : p + off;
  }
  const char* operand(int p) const { return reinterpret_cast<const char*>(code + p + NODE_HEADER); }
  static bool in_class(const char* members, char c) {
    return c != '\0' && strchr(members, c) != nullptr;
  }
  void set(const char** slot) {
    undo.push_back({slot, *slot});
    *slot = input;
  }

  bool forward(int scan);
  bool backtrack(int* scan);
  bool match(int scan);
  int repeat(int p);
  bool try_at(const char* s);
};

// Runs the program from node scan until END (true) or a mismatch (false),
// recording choice points on the way.
bool Matcher::forward(int scan) {
  while (scan >= 0) {
    int next = next_of(scan);
    unsigned char op = code[scan];
    switch (op) {
      case BOL:
        if (input != bol) return false;
        break;
      case EOL:
        if (*input != '\0') return false;
        break;
      case ANY:
        if (*input == '\0') return false;
        input++;
        break;
      case EXACTLY: {
        const char* lit = operand(scan);
        if (*lit != *input) return false;
        size_t len = strlen(lit);
        if (len > 1 && strncmp(lit, input, len) != 0) return false;
        input += len;
        break;
      }
      case ANYOF:
        if (!in_class(operand(scan), *input)) return false;
        input++;
        break;
      case ANYBUT:
        if (*input == '\0' || in_class(operand(scan), *input)) return false;
        input++;
        break;
      case NOTHING:
      case BACK:
        break;
      case BRANCH:
        // Alternatives in pattern order: the later ones wait on the stack.
        if (next >= 0 && code[next] == BRANCH)
          choices.push_back({true, next, input, 0, 0, '\0', undo.size()});
        next = scan + NODE_HEADER;
        break;
      case STAR:
      case PLUS: {
        // Take as many as fit; shorter runs wait on the stack.
        char nextch = next >= 0 && code[next] == EXACTLY ? *operand(next) : '\0';
        int min = op == STAR ? 0 : 1;
        const char* save = input;
        int n = repeat(scan + NODE_HEADER);
        while (n >= min && nextch != '\0' && save[n] != nextch) n--;
        if (n < min) return false;
        input = save + n;
        choices.push_back({false, next, save, n, min, nextch, undo.size()});
        break;
      }
      case END:
        return true;
      default:
        if (op > OPEN && op < OPEN + NSUBEXP) {
          set(&prog->startp[op - OPEN]);
        } else if (op > CLOSE && op < CLOSE + NSUBEXP) {
          set(&prog->endp[op - CLOSE]);
        } else {
          regexp_error("memory corruption");
          return false;
        }
    }
    scan = next;
  }
  regexp_error("corrupted pointers");
  return false;
}

// Resumes at the newest choice point that has a way left; false when none has.
bool Matcher::backtrack(int* scan) {
  while (!choices.empty()) {
    Choice& c = choices.back();
    for (; undo.size() > c.undo; undo.pop_back()) *undo.back().slot = undo.back().old;
    if (c.alternative) {
      input = c.save;
      *scan = c.node + NODE_HEADER;
      int next = next_of(c.node);
      if (next >= 0 && code[next] == BRANCH)
        c.node = next;
      else
        choices.pop_back();
      return true;
    }
    while (--c.count >= c.min) {
      input = c.save + c.count;
      if (c.nextch == '\0' || *input == c.nextch) {
        *scan = c.node;
        return true;
      }
    }
    choices.pop_back();
  }
  return false;
}

bool Matcher::match(int scan) {
  choices.clear();
  undo.clear();
  while (!forward(scan))
    if (!backtrack(&scan)) return false;
  return true;
}

// Repetitions of the simple node p at the current position; advances past them.
int Matcher::repeat(int p) {
  const char* s = input;
  const char* opnd = operand(p);
  switch (code[p]) {
    case ANY:
      s += strlen(s);
      break;
    case EXACTLY:
      while (*s != '\0' && *s == *opnd) s++;
      break;
    case ANYOF:
      while (in_class(opnd, *s)) s++;
      break;
    case ANYBUT:
      while (*s != '\0' && !in_class(opnd, *s)) s++;
      break;
    default:
      regexp_error("internal foulup");
      return 0;
  }
  int n = static_cast<int>(s - input);
  input = s;
  return n;
}

bool Matcher::try_at(const char* s) {
  for (int i = 0; i < NSUBEXP; ++i) prog->startp[i] = prog->endp[i] = nullptr;
  input = s;
  if (!match(1)) return false;
  prog->startp[0] = s;
  prog->endp[0] = input;
  return true;
}

int run(regexp* prog, const char* subject, bool only_here) {
  set_error_pattern(prog ? prog->pattern : nullptr);
  if (!prog || !subject) {
    regexp_error("NULL parameter");
    return 0;
  }
  if (prog->program[0] != REGEXP_MAGIC) {
    regexp_error("corrupted program");
    return 0;
  }
  for (int i = 0; i < NSUBEXP; ++i) prog->startp[i] = prog->endp[i] = nullptr;
  thread_local std::vector<Choice> choices;
  thread_local std::vector<Undo> undo;
  Matcher m{prog, prog->program, subject, subject, choices, undo};
  if (only_here) return m.try_at(subject);
  if (prog->regmust) {
    const char* s = subject;
    while ((s = strchr(s, prog->regmust[0])) && strncmp(s, prog->regmust, prog->regmlen) != 0) s++;
    if (!s) return 0;
  }
  if (prog->reganch) return m.try_at(subject);
  const char* s = subject;
  if (prog->regstart != '\0') {
    for (; (s = strchr(s, prog->regstart)) != nullptr; s++)
      if (m.try_at(s)) return 1;
    return 0;
  }
  do {
    if (m.try_at(s)) return 1;
  } while (*s++ != '\0');
  return 0;
}

}  // namespace

void regexp_error(const char* message) { regexp_error_for(error_pattern, message); }

void regexp_error_for(const char* pattern, const char* message) {
  char text[REGEXP_ERR_PATTERN_MAX + 2 + REGEXP_ERR_TEXT_MAX + 1];
  snprintf(text, sizeof text, "%.*s: %.*s", REGEXP_ERR_PATTERN_MAX, pattern ? pattern : "",
           REGEXP_ERR_TEXT_MAX, message ? message : "");
  EMI_PUSH(4, REGEXP_MSG_ERROR, text);
  emi_flush(0);
}

regexp* regexp_compile(mtxid pool, const char* pattern) {
  set_error_pattern(pattern);
  if (!pattern) {
    regexp_error("NULL argument");
    return nullptr;
  }
  int flags;
  Compiler c{pattern};
  c.byte(REGEXP_MAGIC);
  if (c.reg(false, &flags) < 0) {
    regexp_error(c.error);
    return nullptr;
  }
  if (c.size > REGEXP_MAX_CODE) {
    regexp_error("regexp too big");
    return nullptr;
  }
  auto* r = static_cast<regexp*>(mtx_alloc(pool, sizeof(regexp) + static_cast<size_t>(c.size)));
  if (!r) {
    regexp_error("out of space");
    return nullptr;
  }
  memset(r, 0, sizeof(regexp));
  r->pool = pool;
  snprintf(r->pattern, sizeof r->pattern, "%s", pattern);
  r->program = reinterpret_cast<unsigned char*>(r + 1);

  c = Compiler{pattern};
  c.emit = true;
  c.code = r->program;
  c.byte(REGEXP_MAGIC);
  if (c.reg(false, &flags) < 0) {
    regexp_error(c.error);
    mtx_free(pool, r);
    return nullptr;
  }
  KIV_ASSERT(c.pos <= REGEXP_MAX_CODE);

  // With a single top-level alternative, its first node tells where a match
  // can begin, and a leading "*" or "+" piece makes a must-contain literal
  // worth searching for first.
  int first = 1;
  if (c.code[c.next_of(first)] == END) {
    int scan = first + NODE_HEADER;
    if (c.code[scan] == EXACTLY)
      r->regstart = static_cast<char>(c.code[scan + NODE_HEADER]);
    else if (c.code[scan] == BOL)
      r->reganch = 1;
    if (flags & SPSTART) {
      const char* longest = nullptr;
      size_t len = 0;
      for (; scan >= 0; scan = c.next_of(scan)) {
        const char* lit = reinterpret_cast<const char*>(c.code + scan + NODE_HEADER);
        if (c.code[scan] == EXACTLY && strlen(lit) >= len) {
          longest = lit;
          len = strlen(lit);
        }
      }
      r->regmust = longest;
      r->regmlen = static_cast<int>(len);
    }
  }
  return r;
}

void regexp_free(regexp* prog) {
  if (prog) mtx_free(prog->pool, prog);
}

int regexp_exec(regexp* prog, const char* subject) { return run(prog, subject, false); }

int regexp_exec_anchored(regexp* prog, const char* subject) { return run(prog, subject, true); }

int regexp_match(mtxid pool, const char* pattern, const char* subject) {
  regexp* prog = regexp_compile(pool, pattern);
  if (!prog) return 0;
  int ok = regexp_exec(prog, subject);
  regexp_free(prog);
  return ok;
}

int regexp_matched(const regexp* prog, const char** start, const char** end) {
  KIV_NIL(prog);
  if (!prog->startp[0] || !prog->endp[0]) return -1;
  if (start) *start = prog->startp[0];
  if (end) *end = prog->endp[0];
  return static_cast<int>(prog->endp[0] - prog->startp[0]);
}

int regexp_nsub(const regexp* prog) {
  KIV_NIL(prog);
  int n = 0;
  while (n + 1 < NSUBEXP && prog->startp[n + 1] && prog->endp[n + 1]) n++;
  return n;
}

int regexp_sub(const regexp* prog, int n, const char** start, const char** end) {
  KIV_NIL(prog);
  int inx = n + 1;
  if (inx <= 0 || inx >= NSUBEXP) return -1;
  if (!prog->startp[inx] || !prog->endp[inx]) return -1;
  if (start) *start = prog->startp[inx];
  if (end) *end = prog->endp[inx];
  return static_cast<int>(prog->endp[inx] - prog->startp[inx]);
}
