#include "executor/eval/builtins/unicode/normalize.hpp"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include <algorithm>
#include <new>

#include "executor/eval/builtins/unicode/utf8.hpp"
#include "util/internal_error.hpp"

namespace zelk::executor::builtins::unicode {
namespace {

// ICU takes 32-bit lengths; longer texts are normalized in pieces cut before
// a character that starts a new normalization segment, so every piece
// normalizes as it would within the whole text.
constexpr std::size_t kPieceBytes = std::size_t{1} << 28;

const icu::Normalizer2& instance(NormalForm form) {
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* n = nullptr;
  switch (form) {
    case NormalForm::Nfc:
      n = icu::Normalizer2::getNFCInstance(err);
      break;
    case NormalForm::Nfd:
      n = icu::Normalizer2::getNFDInstance(err);
      break;
    case NormalForm::Nfkc:
      n = icu::Normalizer2::getNFKCInstance(err);
      break;
    case NormalForm::Nfkd:
      n = icu::Normalizer2::getNFKDInstance(err);
      break;
  }
  // Loading the normalizer's data may find no memory: a shortage, as in a
  // normalization itself.
  if (err == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
  if (U_FAILURE(err) || n == nullptr) throw InternalError("ICU normalizer could not be opened");
  return *n;
}

// The end of the piece starting at `pos`: at most kPieceBytes further, moved
// back to a segment boundary when one lies in the piece's second half.
std::size_t piece_end(const icu::Normalizer2& norm, std::string_view text, std::size_t pos) {
  if (text.size() - pos <= kPieceBytes) return text.size();
  std::size_t end = pos + kPieceBytes;
  while ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::size_t probe = end;
  while (probe > pos + kPieceBytes / 2) {
    std::size_t at = probe;
    char32_t c = utf8::decode(text, at);
    if (norm.hasBoundaryBefore(static_cast<UChar32>(c))) return probe;
    utf8::decode_before(text, probe);
  }
  return end;
}

}  // namespace

std::optional<NormalForm> normal_form_from_word(std::string_view word) noexcept {
  if (word == "nfc") return NormalForm::Nfc;
  if (word == "nfd") return NormalForm::Nfd;
  if (word == "nfkc") return NormalForm::Nfkc;
  if (word == "nfkd") return NormalForm::Nfkd;
  return std::nullopt;
}

std::string normalize(std::string_view text, NormalForm form) {
  if (utf8::is_ascii(text)) return std::string(text);
  const icu::Normalizer2& norm = instance(form);
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = piece_end(norm, text, pos);
    UErrorCode err = U_ZERO_ERROR;
    norm.normalizeUTF8(0, icu::StringPiece(text.data() + pos, static_cast<int32_t>(end - pos)), sink,
                       nullptr, err);
    if (err == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    if (U_FAILURE(err)) throw InternalError(std::string("ICU normalization failed: ") + u_errorName(err));
    pos = end;
  }
  return out;
}

}  // namespace zelk::executor::builtins::unicode
