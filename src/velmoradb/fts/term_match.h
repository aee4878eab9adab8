// Whether a text holds every term of a full-text query: the meaning of a
// full-text match, whether an index answers it or the row's own text does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "velmoradb/fts/tokenizer.h"

namespace velmora::fts {

// The distinct terms of `query`, in order of first occurrence.
std::vector<std::string> queryTerms(std::string_view query,
                                    const TokenizerConfig& config = defaultTokenizerConfig());

// True when `terms` is not empty and each of them is among the terms of
// `text`. A query without terms (empty, or only stop words, digits and
// punctuation) matches no text.
bool holdsAllTerms(std::string_view text, const std::vector<std::string>& terms,
                   const TokenizerConfig& config = defaultTokenizerConfig());

}  // namespace velmora::fts
