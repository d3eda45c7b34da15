// Unicode normalization forms NFC, NFD, NFKC and NFKD (ICU). Throws
// std::bad_alloc when ICU cannot allocate.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk::executor::builtins::unicode {

enum class NormalForm { Nfc, Nfd, Nfkc, Nfkd };

// The form named by an already lower-cased word: "nfc", "nfd", "nfkc",
// "nfkd"; none for any other word.
std::optional<NormalForm> normal_form_from_word(std::string_view word) noexcept;

// `text` in the normalization form.
std::string normalize(std::string_view text, NormalForm form);

}  // namespace zelk::executor::builtins::unicode
