// Full-text queries over 100,000 short documents (6 to 12 words drawn from a
// Zipf-distributed vocabulary of 20,000 words): one term, two terms and
// prefixes, each against a brute-force scan of the documents' term counts in
// the same run. Also the cost of filling the index and of analysing text.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "store/intern.hpp"
#include "store/index/fulltext_index.hpp"

namespace zelk::store {
namespace {

constexpr std::size_t kDocs = 100'000;
constexpr std::size_t kVocab = 20'000;

struct Corpus {
  std::vector<std::string> vocab;  // by frequency rank
  std::vector<std::string> docs;
  std::vector<TermCounts> counts;
  FulltextIndex index{{intern("Doc")}, {intern("text")}};

  Corpus() {
    std::mt19937_64 rng(1234);
    vocab.reserve(kVocab);
    for (std::size_t i = 0; i < kVocab; ++i) {
      std::string w;
      std::size_t len = 3 + rng() % 7;
      for (std::size_t k = 0; k < len; ++k) w.push_back(static_cast<char>('a' + rng() % 26));
      vocab.push_back(std::move(w));
    }
    std::vector<double> weights(kVocab);
    for (std::size_t i = 0; i < kVocab; ++i) weights[i] = 1.0 / static_cast<double>(i + 1);
    std::discrete_distribution<std::size_t> zipf(weights.begin(), weights.end());
    docs.reserve(kDocs);
    for (std::size_t d = 0; d < kDocs; ++d) {
      std::string text;
      std::size_t words = 6 + rng() % 7;
      for (std::size_t k = 0; k < words; ++k) {
        if (k) text += k % 5 == 0 ? ", " : " ";
        text += vocab[zipf(rng)];
      }
      docs.push_back(std::move(text));
    }
    counts.reserve(kDocs);
    for (const std::string& doc : docs) counts.push_back(tokenize_to_term_counts(doc));
    for (std::size_t d = 0; d < kDocs; ++d) index.reindex_entity(d, counts[d]);
  }
};

const Corpus& corpus() {
  static const Corpus c;
  return c;
}

// Queries by vocabulary rank: rank 0 is in about one document in ten.
std::string rank(std::size_t r) { return corpus().vocab[r]; }

std::string query_text(int which) {
  switch (which) {
    case 0: return rank(0);                        // frequent term
    case 1: return rank(300);                      // mid-frequency term
    case 2: return rank(0) + " " + rank(1);        // two frequent terms
    case 3: return rank(3) + " " + rank(300);      // frequent and mid-frequency
    case 4: return rank(300).substr(0, 3) + "*";   // three-letter prefix
    case 5: return rank(300).substr(0, 2) + "*";   // two-letter prefix
    case 6: return rank(0).substr(0, 1) + "*";     // one-letter prefix (a large union)
    default: return rank(0).substr(0, 2) + "* " + rank(1);
  }
}

const char* kLabels[] = {"term_frequent", "term_mid", "two_terms_frequent", "two_terms_mixed",
                         "prefix_3",      "prefix_2", "prefix_1",           "prefix_and_term"};

void BM_FulltextQuery(benchmark::State& state) {
  const Corpus& c = corpus();
  int which = static_cast<int>(state.range(0));
  std::string q = query_text(which);
  std::size_t hits = 0;
  for (auto _ : state) {
    std::vector<FulltextHit> r = c.index.query(q);
    hits = r.size();
    benchmark::DoNotOptimize(r.data());
  }
  state.SetLabel(kLabels[which]);
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_FulltextQuery)->DenseRange(0, 7)->Unit(benchmark::kMicrosecond);

// The peer: the same answer by scanning every document's term counts.
void BM_FulltextBruteForce(benchmark::State& state) {
  const Corpus& c = corpus();
  int which = static_cast<int>(state.range(0));
  std::vector<AnalyzedTerm> terms = analyze(query_text(which), true);
  std::size_t hits = 0;
  for (auto _ : state) {
    std::vector<FulltextHit> out;
    for (std::size_t d = 0; d < kDocs; ++d) {
      std::uint64_t score = 0;
      bool all = true;
      for (const AnalyzedTerm& t : terms) {
        std::uint64_t sum = 0;
        bool found = false;
        for (const TermCounts::Entry& e : c.counts[d]) {
          if (t.prefix ? std::string_view(e.term).starts_with(t.term) : e.term == t.term) {
            found = true;
            sum += e.count;
          }
        }
        if (!found) {
          all = false;
          break;
        }
        score += sum;
      }
      if (all) out.push_back(FulltextHit{d, static_cast<double>(score)});
    }
    std::sort(out.begin(), out.end(), [](const FulltextHit& a, const FulltextHit& b) {
      return a.score != b.score ? a.score > b.score : a.id < b.id;
    });
    hits = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(kLabels[which]);
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_FulltextBruteForce)->DenseRange(0, 7)->Unit(benchmark::kMicrosecond);

// Filling a fresh index with the 100,000 documents' (precomputed) counts.
void BM_FulltextFill(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    FulltextIndex index({intern("Doc")}, {intern("text")});
    for (std::size_t d = 0; d < kDocs; ++d) index.reindex_entity(d, c.counts[d]);
    benchmark::DoNotOptimize(index.term_count());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kDocs));
}
BENCHMARK(BM_FulltextFill)->Unit(benchmark::kMillisecond);

// Re-indexing one document with unchanged and with changed counts, on an
// index shared with an older version (the write path of property upkeep).
void BM_FulltextReindexAfterClone(benchmark::State& state) {
  const Corpus& c = corpus();
  bool changed = state.range(0) != 0;
  std::size_t d = 0;
  for (auto _ : state) {
    FulltextIndex copy = c.index;
    d = (d + 7919) % kDocs;
    copy.reindex_entity(d, changed ? c.counts[(d + 1) % kDocs] : c.counts[d]);
    benchmark::DoNotOptimize(copy.entity_count());
  }
  state.SetLabel(changed ? "changed" : "unchanged");
}
BENCHMARK(BM_FulltextReindexAfterClone)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Analysis throughput on ASCII and on accented text.
void BM_FulltextAnalyze(benchmark::State& state) {
  std::string text;
  if (state.range(0) == 0) {
    for (std::size_t d = 0; d < 200; ++d) text += corpus().docs[d] + ". ";
  } else {
    for (int i = 0; i < 200; ++i) text += "Crème Brûlée à l'Ærøskøbing, ŁÓDŹ Straße Ελληνικά Кириллица. ";
  }
  for (auto _ : state) {
    TermCounts counts = tokenize_to_term_counts(text);
    benchmark::DoNotOptimize(counts.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetLabel(state.range(0) == 0 ? "ascii" : "accented");
}
BENCHMARK(BM_FulltextAnalyze)->Arg(0)->Arg(1);

}  // namespace
}  // namespace zelk::store
