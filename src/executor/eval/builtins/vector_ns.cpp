// The `vector` namespace: dimension, distances under six metrics,
// similarity under two, norms under two, and the coordinates as a list.
// The arithmetic is the value layer's (store/types/vector.hpp): 32-bit sums
// widened to a Float; the square root, 1 - x, negation and 1 / (1 + x)
// steps here run in 64-bit floating point.
//
// Null arguments give Null. Unlike most namespaces, a wrong kind, unequal
// dimensions or an unknown distance or norm metric raise an error; an
// unknown similarity metric or coordinate kind gives Null silently.
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "executor/eval/builtins/dispatch.hpp"
#include "executor/eval/builtins/strings/string_basics.hpp"
#include "executor/eval/point.hpp"

namespace zelk::executor::builtins::vector_ns {

namespace {

// Folds only ASCII letters, which is enough for comparing with the metric and kind words below;
// other bytes pass through unchanged.
std::string ascii_upper(std::string_view word) {
  std::string out(word);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

std::string ascii_lower(std::string_view word) {
  std::string out(word);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// The value layer's empty result becomes Null, not an error.
ZelkValue float_or_null(std::optional<double> v) { return v ? ZelkValue(*v) : ZelkValue(); }

ZelkValue fn_dimension(Args a) {
  const ZelkValue* v = arg(a, 0);
  if (v == nullptr || v->is_null()) return ZelkValue();
  if (const ZelkVector* vec = v->get_if<ZelkVector>()) return ZelkValue(vec->dimension);
  return raise("vector.dimension expected VECTOR, got " + value_kind(*v));
}

ZelkValue fn_distance(Args a) {
  static constexpr std::string_view kTwoVectors = "`vector.distance()` requires two VECTOR arguments";
  // Arguments are checked from left to right, and a Null ends the call at once. A Null first
  // argument therefore gives Null even when the second is missing or of the wrong kind, while a
  // missing first argument raises.
  const ZelkValue* x = arg(a, 0);
  if (x == nullptr) return raise(std::string(kTwoVectors));
  if (x->is_null()) return ZelkValue();
  const ZelkValue* y = arg(a, 1);
  if (y == nullptr) return raise(std::string(kTwoVectors));
  if (y->is_null()) return ZelkValue();
  const ZelkVector* va = x->get_if<ZelkVector>();
  const ZelkVector* vb = y->get_if<ZelkVector>();
  if (!va || !vb) return raise(std::string(kTwoVectors));
  // Checked before the metric is looked at, so unequal dimensions raise even when the metric is
  // Null or unknown.
  if (va->dimension != vb->dimension) {
    return raise("`vector.distance()` requires equal dimensions, got " +
                 std::to_string(va->dimension) + " and " + std::to_string(vb->dimension));
  }
  const ZelkValue* m = arg(a, 2);
  // A Null metric gives Null, but a missing one raises: distance has no default metric, unlike
  // similarity.
  if (m != nullptr && m->is_null()) return ZelkValue();
  if (m == nullptr || !m->is_string()) {
    return raise("`vector.distance()` metric must be a string/identifier");
  }
  const std::string metric = ascii_upper(m->as_string());
  if (metric == "EUCLIDEAN") {
    const auto sq = store::euclidean_distance_squared(*va, *vb);
    // The root is taken only when there is a result: a squared distance of 25 gives 5.
    return sq ? ZelkValue(std::sqrt(*sq)) : ZelkValue();
  }
  if (metric == "EUCLIDEAN_SQUARED") return float_or_null(store::euclidean_distance_squared(*va, *vb));
  if (metric == "MANHATTAN") return float_or_null(store::manhattan_distance(*va, *vb));
  if (metric == "COSINE") {
    const auto c = store::cosine_similarity_raw(*va, *vb);
    // Turns similarity into distance: a cosine of 1 gives 0, a cosine of -1 gives 2.
    return c ? ZelkValue(1.0 - *c) : ZelkValue();
  }
  if (metric == "DOT") {
    const auto d = store::dot_product(*va, *vb);
    // Negated so that a larger product means a smaller distance: a product of 11 gives -11.
    return d ? ZelkValue(-*d) : ZelkValue();
  }
  if (metric == "HAMMING") return float_or_null(store::hamming_distance(*va, *vb));
  return raise("unknown vector distance metric `" + metric + "`");
}

// A similarity operand: a Vector argument read in place, or a List of
// numbers converted to a FLOAT32 vector held here.
struct Operand {
  // When this is filled, `vector` points into this same object. An Operand must therefore stay
  // where it is after read_operand; a copy would still point at the original.
  std::optional<ZelkVector> owned;
  const ZelkVector* vector = nullptr;
};

// False when the call is over: Null (no error) or a refusal (raised).
bool read_operand(const ZelkValue& v, Operand& out) {
  // An argument that is already a vector is not copied, so the operand is valid only as long as
  // the argument lives.
  if (const ZelkVector* vec = v.get_if<ZelkVector>()) {
    out.vector = vec;
    return true;
  }
  auto coerced = coerce_similarity_input(v);
  if (!coerced) {
    // The raised error is the only trace of the refusal, since false alone also stands for Null.
    raise(std::move(coerced.error()));
    return false;
  }
  if (!*coerced) return false;
  out.owned = std::move(**coerced);
  // Set only after the move, so that it refers to the vector in its final place.
  out.vector = &*out.owned;
  return true;
}

ZelkValue fn_similarity(Args a) {
  // The default also stands when the third argument is Null or not a string, because only a string
  // replaces it.
  std::string metric = "cosine";
  if (const ZelkValue* m = arg(a, 2); m != nullptr && m->is_string()) {
    metric = ascii_lower(m->as_string());
  }
  const bool cosine = metric == "cosine";
  // Decided before the operands are read, so an unknown metric gives Null even when they are of
  // the wrong kind.
  if (!cosine && metric != "euclidean") return ZelkValue();
  if (a.size() < 2) return ZelkValue();
  Operand x;
  Operand y;
  // The second operand is read only if the first one succeeded. A Null first operand thus hides a
  // wrong kind in the second.
  if (!read_operand(a[0], x) || !read_operand(a[1], y)) return ZelkValue();
  if (x.vector->dimension != y.vector->dimension) {
    return raise("`vector.similarity()` requires equal dimensions, got " +
                 std::to_string(x.vector->dimension) + " and " +
                 std::to_string(y.vector->dimension));
  }
  if (cosine) return float_or_null(store::cosine_similarity_bounded(*x.vector, *y.vector));
  const auto sq = store::euclidean_distance_squared(*x.vector, *y.vector);
  // Maps the squared distance into a score where equal vectors give 1 and distant ones approach 0.
  // Vectors 2 apart have a squared distance of 4 and score 1 / (1 + 4) = 0.2.
  return sq ? ZelkValue(1.0 / (1.0 + *sq)) : ZelkValue();
}

ZelkValue fn_norm(Args a) {
  static constexpr std::string_view kNeedsVector = "`vector.norm()` requires a VECTOR argument";
  const ZelkValue* v = arg(a, 0);
  if (v == nullptr) return raise(std::string(kNeedsVector));
  if (v->is_null()) return ZelkValue();
  const ZelkVector* vec = v->get_if<ZelkVector>();
  if (!vec) return raise(std::string(kNeedsVector));
  // The vector has been checked by now, so a wrong first argument raises before a Null metric can
  // give Null.
  const ZelkValue* m = arg(a, 1);
  if (m != nullptr && m->is_null()) return ZelkValue();
  if (m == nullptr || !m->is_string()) {
    return raise("`vector.norm()` metric must be a string/identifier");
  }
  const std::string metric = ascii_upper(m->as_string());
  if (metric == "EUCLIDEAN") return float_or_null(store::euclidean_norm(*vec));
  if (metric == "MANHATTAN") return float_or_null(store::manhattan_norm(*vec));
  return raise("unknown vector norm metric `" + metric + "`");
}

ZelkValue fn_coordinates(Args a) {
  const ZelkValue* k = arg(a, 1);
  if (k == nullptr || !k->is_string()) return ZelkValue();
  // White space around the word and its case do not matter, so " int " selects integers.
  const std::string kind =
      ascii_upper(string_ns::trim(k->as_string(), string_ns::TrimSide::Both));
  const bool as_int = kind == "INT" || kind == "INTEGER";
  // An unknown kind gives Null before the first argument is examined, so that argument raises
  // nothing even if it is no vector.
  if (!as_int && kind != "FLOAT" && kind != "REAL") return ZelkValue();
  // Indexing is in range: the second argument was found above, so a first one exists.
  const ZelkValue& v = a[0];
  if (v.is_null()) return ZelkValue();
  const ZelkVector* vec = v.get_if<ZelkVector>();
  if (!vec) return raise("vector.coordinates expected VECTOR, got " + value_kind(v));
  ZelkValue::List out;
  // The kind asked for sets the element type of the list, whatever coordinate type the vector
  // stores.
  if (as_int) {
    const std::vector<std::int64_t> coords = vec->to_i64_vec();
    out.reserve(coords.size());
    for (std::int64_t c : coords) out.emplace_back(c);
  } else {
    const std::vector<double> coords = vec->as_f64_vec();
    out.reserve(coords.size());
    for (double c : coords) out.emplace_back(c);
  }
  return ZelkValue(std::move(out));
}

}  // namespace

DispatchResult dispatch(std::string_view name, Args args, const Graph& /*store*/) {
  if (name == "similarity") return fn_similarity(args);
  if (name == "distance") return fn_distance(args);
  if (name == "dimension" || name == "dim") return fn_dimension(args);
  if (name == "norm") return fn_norm(args);
  if (name == "coordinates") return fn_coordinates(args);
  // An unknown name yields no result, which is neither Null nor a raised error.
  return std::nullopt;
}

}  // namespace zelk::executor::builtins::vector_ns
