// The `text` namespace: edit distances, similarity scores and phonetic
// codes of Strings (algorithms in strings/text_metrics.hpp). Each function
// names its algorithm in a String argument, ASCII-lower-cased; an unknown
// algorithm or an argument that is not a String gives Null.
#include <new>
#include <string>

#include "executor/eval/builtins/dispatch.hpp"
#include "executor/eval/builtins/strings/text_args.hpp"
#include "executor/eval/builtins/strings/text_metrics.hpp"
#include "executor/eval/builtins/unicode/utf8.hpp"
#include "executor/eval/deadline.hpp"

namespace zelk::executor::builtins::text {

namespace {

using text_args::ascii_lower;
using text_args::string_arg;

// Every missing or non-String argument ends in Null before any work starts. Case is ignored in the
// algorithm name only; the two texts are compared as given.
ZelkValue distance(Args a) {
  const std::string* x = string_arg(a, 0);
  const std::string* y = string_arg(a, 1);
  const std::string* alg = string_arg(a, 2);
  if (!x || !y || !alg) return ZelkValue();
  const std::string word = ascii_lower(*alg);
  // Distances count code points, not UTF-8 bytes, so replacing e with a precomposed é is one edit
  // although é takes two bytes.
  const std::u32string cx = utf8::to_code_points(*x);
  const std::u32string cy = utf8::to_code_points(*y);
  if (word == "levenshtein") return ZelkValue(levenshtein(cx, cy));
  if (word == "damerau") return ZelkValue(damerau_levenshtein(cx, cy));
  if (word == "hamming") {
    // hamming can come back without a result, which is passed on as Null.
    auto h = hamming(cx, cy);
    return h ? ZelkValue(*h) : ZelkValue();
  }
  return ZelkValue();
}

ZelkValue similarity(Args a) {
  const std::string* x = string_arg(a, 0);
  const std::string* y = string_arg(a, 1);
  const std::string* alg = string_arg(a, 2);
  if (!x || !y || !alg) return ZelkValue();
  const std::string word = ascii_lower(*alg);
  // The metric is chosen before the texts are decoded, so an unknown algorithm costs no
  // conversion. The choices share one signature, which a new metric must have too.
  double (*metric)(std::u32string_view, std::u32string_view) = nullptr;
  if (word == "levenshtein") {
    metric = &levenshtein_similarity;
  } else if (word == "jaro") {
    metric = &jaro;
  } else if (word == "jaro_winkler") {
    metric = &jaro_winkler;
  } else if (word == "sorensen_dice" || word == "sorensen" || word == "dice") {
    metric = &sorensen_dice;
  } else {
    return ZelkValue();
  }
  // The metric receives views of temporary strings; these live until the full expression ends, so
  // the views hold throughout the call.
  return ZelkValue(metric(utf8::to_code_points(*x), utf8::to_code_points(*y)));
}

ZelkValue phonetic(Args a) {
  const std::string* s = string_arg(a, 0);
  const std::string* alg = string_arg(a, 1);
  if (!s || !alg || ascii_lower(*alg) != "soundex") return ZelkValue();
  return ZelkValue(soundex(*s));
}

ZelkValue phonetic_match(Args a) {
  const std::string* x = string_arg(a, 0);
  const std::string* y = string_arg(a, 1);
  const std::string* alg = string_arg(a, 2);
  if (!x || !y || !alg || ascii_lower(*alg) != "soundex") return ZelkValue();
  // Compares the codes, not the texts: Robert and Rupert share the Soundex code R163 and match.
  return ZelkValue(soundex(*x) == soundex(*y));
}

}  // namespace

DispatchResult dispatch(std::string_view name, Args args, const Graph& /*store*/) {
  // The function is picked first and called in one place, so a single deadline test covers all
  // four. A name outside this namespace gives an empty result, which differs from the Null of a
  // known function with unsuitable arguments.
  ZelkValue (*fn)(Args) = nullptr;
  if (name == "distance") {
    fn = &distance;
  } else if (name == "similarity") {
    fn = &similarity;
  } else if (name == "phonetic") {
    fn = &phonetic;
  } else if (name == "phonetic_match") {
    fn = &phonetic_match;
  } else {
    return std::nullopt;
  }
  ZelkValue result = fn(args);
  // A comparison cut short by the deadline has no meaningful result.
  if (eval_tripped()) return ZelkValue();
  return result;
}

}  // namespace zelk::executor::builtins::text
