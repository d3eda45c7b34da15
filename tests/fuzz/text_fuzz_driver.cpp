// A plain fuzz driver for LLVMFuzzerTestOneInput entries that read statement
// texts, for compilers without libFuzzer. It feeds the entry, for a fixed
// time, statements of every area of the language, random sequences of its
// words and signs, runs of unclosed brackets of every kind, random bytes,
// and mutations of all of these: cut, repeated and deleted stretches,
// inserted words, flipped bytes and splices.
//
//   text_fuzz_driver [--seconds S] [--seed N]   fuzz for S seconds (default 3)
//   text_fuzz_driver FILE...                    run the entry on each file
//
// An input that allocates more than a budget linear in its length counts
// as a finding, as libFuzzer's -malloc_limit_mb would. An entry reports a
// finding by aborting; the driver then writes the input to
// fuzz-finding.txt in the working directory and prints it.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "replaced_new.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// Bytes requested through operator new while an input runs, and the budget.
std::size_t g_allocated = 0;
std::size_t g_budget = 0;
bool g_counting = false;

// The input being run, for the abort handler.
const char* g_data = nullptr;
std::size_t g_size = 0;

void on_abort(int) {
  int fd = ::open("fuzz-finding.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    ssize_t ignored = ::write(fd, g_data, g_size);
    (void)ignored;
    ::close(fd);
  }
  const char head[] = "text_fuzz_driver: finding written to fuzz-finding.txt:\n";
  ssize_t ignored = ::write(2, head, sizeof head - 1);
  ignored = ::write(2, g_data, g_size < 4096 ? g_size : 4096);
  ignored = ::write(2, "\n", 1);
  (void)ignored;
  std::signal(SIGABRT, SIG_DFL);
  std::raise(SIGABRT);
}

void run(const std::string& input) {
  g_data = input.data();
  g_size = input.size();
  // A few kilobytes per byte of text at most (two runs of the grammar with
  // their nodes and remembered results, and the syntax tree), with room
  // for the fixed costs of a parse.
  g_budget = (4u << 20) + 16384 * input.size();
  g_allocated = 0;
  g_counting = true;
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  g_counting = false;
}

const std::vector<std::string_view> kStatements = {
    "MATCH (n:Person) WHERE n.age > 30 RETURN n.name",
    "MATCH (a)-[r:KNOWS*1..3]->(b) WHERE a.name STARTS WITH 'A' RETURN b ORDER BY b.name DESC LIMIT 10",
    "UNWIND range(1, 10) AS i CREATE (:N {i: i, sq: i ^ 2})",
    "MERGE (a:A {id: $id}) ON CREATE SET a.created = timestamp() ON MATCH SET a.seen = a.seen + 1 RETURN a",
    "MATCH (n) WITH n, count { (n)--() } AS deg WHERE deg > 2 RETURN n, deg",
    "RETURN [x IN range(0, 10) WHERE x % 2 = 0 | x * x] AS evens, {a: 1, b: [1, 2]}",
    "RETURN CASE WHEN 1 < 2 THEN 'a' ELSE 'b' END, reduce(s = 0, x IN [1, 2] | s + x)",
    "MATCH p = shortestPath((a)-[*]-(b)) RETURN length(p), nodes(p)[0..2]",
    "CALL db.index.fulltext.queryNodes('idx', 'text') YIELD node, score RETURN node, score",
    "CREATE VECTOR INDEX v IF NOT EXISTS FOR (d:Doc) ON (d.embedding) OPTIONS {dims: 3}",
    "CREATE CONSTRAINT c FOR (n:L) REQUIRE (n.a, n.b) IS NODE KEY",
    "CREATE CONSTRAINT t FOR ()-[r:R]-() REQUIRE r.p IS :: LIST<INTEGER NOT NULL>",
    "DROP CONSTRAINT c IF EXISTS",
    "SHOW INDEXES YIELD name, type WHERE type = 'RANGE' RETURN name",
    "FOREACH (x IN [1, 2] | CREATE (:N {v: x}) SET x.done = true)",
    "MATCH (n) RETURN n.name AS name, EXISTS { MATCH (n)-->(m) WHERE m.x > 1 } AS has",
    "RETURN CAST(x AS LIST<INTEGER>), TRY_CAST('1' AS INTEGER), (y AS VECTOR<FLOAT32>(3))",
    "MATCH (n) RETURN n UNION ALL MATCH (m) RETURN m",
    "CALL { MATCH (n) RETURN n } RETURN n",
    "MATCH (n:A|B:C) DETACH DELETE n",
    "MATCH (n) REMOVE n:L, n.p SET n += {a: 1}, n:M",
    "RETURN a[b[c[1..2]]..][0]{.x, y: z[0], .*}::STRING",
    "RETURN 0x1F, 0o17, 1.5e-3, 'it''s', \"\\u00e9\", $p, `a b`, null, true",
    "WITH 1 AS x /* comment */ RETURN x // line\n;",
};

const std::vector<std::string_view> kWords = {
    "MATCH", "OPTIONAL", "RETURN", "WITH", "WHERE", "CREATE", "MERGE", "ON", "SET", "DELETE", "DETACH",
    "REMOVE", "UNWIND", "AS", "CALL", "YIELD", "UNION", "ALL", "ORDER", "BY", "SKIP", "LIMIT", "DISTINCT",
    "AND", "OR", "XOR", "NOT", "IN", "IS", "NULL", "TRUE", "CASE", "WHEN", "THEN", "ELSE", "END", "EXISTS",
    "COUNT", "CAST", "TRY_CAST", "INDEX", "CONSTRAINT", "FOR", "IF", "SHOW", "DROP", "REQUIRE", "UNIQUE",
    "LIST", "VECTOR", "INTEGER", "FOREACH", "reduce", "any", "shortestPath", "n", "x", "`a b`", "f",
    "db.labels", "1", "0x1F", "1.5e3", "'s'", "\"t\"", "$p", "(", ")", "[", "]", "{", "}", ":", "::", ".",
    "..", ",", "|", "=", "<>", "<", ">", "<=", "+", "+=", "-", "*", "/", "%", "^", "=~", "->", "<-", "--",
    ";", "/* c */", "// l\n", " ", "\n"};

// Openers the grammar nests through; several are read twice from the same
// position, which is where remembered results and their expected rules
// matter.
const std::vector<std::string_view> kOpeners = {
    "(", "[", "{a: ", "{", "a[", "a[1..", "f(", "CAST(", "(x AS ", "[x IN ", "[(", "[(a {p: ", "any(x IN ",
    "reduce(a = 0, x IN ", "CASE WHEN ", "n{k: ", "EXISTS { ", "COUNT { ", "x::LIST<", "-[", "CALL{",
    "CALL { ", "FOREACH (x IN l | ", "shortestPath("};

class Inputs {
 public:
  explicit Inputs(std::uint64_t seed) : rng_(seed) {}

  std::string next() {
    switch (below(10)) {
      case 0: return random_bytes();
      case 1: return std::string(kStatements[below(kStatements.size())]);
      case 2: return words();
      case 3: return nested();
      default: return mutate(below(3) == 0 ? words() : below(2) ? nested()
                                                                 : std::string(kStatements[below(kStatements.size())]));
    }
  }

 private:
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }

  std::string random_bytes() {
    std::string s(below(64), '\0');
    for (char& c : s) c = static_cast<char>(rng_());
    return s;
  }

  std::string words() {
    std::string s;
    const std::size_t n = 1 + below(40);
    for (std::size_t i = 0; i < n; ++i) {
      if (!s.empty() && below(3) != 0) s += ' ';
      s += kWords[below(kWords.size())];
    }
    return s;
  }

  // A head, runs of openers (one kind or mixed), sometimes a tail and some
  // of the closers.
  std::string nested() {
    static const std::vector<std::string_view> heads = {"RETURN ", "RETURN", "", "MATCH (a) WHERE ", "WITH ",
                                                        "MATCH ", "UNWIND "};
    static const std::vector<std::string_view> tails = {"", "1", "x", "x IN", "+", "RETURN 1", ")", "]", "}"};
    std::string s(heads[below(heads.size())]);
    const std::size_t depth = 1 + below(below(8) == 0 ? 400 : 40);
    const bool mixed = below(2) == 0;
    std::string_view opener = kOpeners[below(kOpeners.size())];
    for (std::size_t i = 0; i < depth; ++i) s += mixed ? kOpeners[below(kOpeners.size())] : opener;
    s += tails[below(tails.size())];
    const std::size_t closers = below(depth + 1);
    for (std::size_t i = 0; i < closers; ++i) s += ")]}"[below(3)];
    return s;
  }

  std::string mutate(std::string s) {
    const std::size_t rounds = 1 + below(4);
    for (std::size_t r = 0; r < rounds; ++r) {
      const std::size_t at = below(s.size() + 1);
      switch (below(6)) {
        case 0:
          if (at < s.size()) s[at] = static_cast<char>(s[at] ^ (1 << below(8)));
          break;
        case 1: s.resize(at); break;
        case 2: s.erase(at, below(s.size() - at + 1)); break;
        case 3: s.insert(at, kWords[below(kWords.size())]); break;
        case 4: {  // repeat a stretch
          const std::string piece = s.substr(at, 1 + below(16));
          const std::size_t times = 1 + below(below(4) == 0 ? 200 : 4);
          for (std::size_t i = 0; i < times; ++i) s.insert(at, piece);
          break;
        }
        default: {  // splice with the tail of a statement
          const std::string_view other = kStatements[below(kStatements.size())];
          s = s.substr(0, at) + std::string(other.substr(below(other.size() + 1)));
          break;
        }
      }
    }
    return s;
  }

  std::mt19937_64 rng_;
};

}  // namespace

// Counts what one input allocates, through the replaced global allocation
// functions.
void zelk::test::on_allocation(std::size_t n) {
  if (g_counting) {
    g_allocated += n;
    if (g_allocated > g_budget) {
      g_counting = false;
      std::fprintf(stderr, "text_fuzz_driver: the input allocated more than %zu bytes\n", g_budget);
      std::abort();
    }
  }
}

int main(int argc, char** argv) {
  std::signal(SIGABRT, on_abort);
  double seconds = 3;
  std::uint64_t seed = 1;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else {
      files.push_back(arg);
    }
  }
  if (!files.empty()) {
    for (const std::string& f : files) {
      std::ifstream in(f, std::ios::binary);
      run(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
    std::printf("text_fuzz_driver: %zu files run, no finding\n", files.size());
    return 0;
  }
  Inputs inputs(seed);
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::duration<double>(seconds);
  std::uint64_t runs = 0;
  while (runs % 16 != 0 || std::chrono::steady_clock::now() < deadline) {
    run(inputs.next());
    ++runs;
  }
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("text_fuzz_driver: %llu inputs in %.1f s (seed %llu), no finding\n",
              static_cast<unsigned long long>(runs), took, static_cast<unsigned long long>(seed));
  return 0;
}
