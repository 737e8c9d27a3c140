#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantorix::imaging {

// `jpeg` written again with the Huffman tables that libjpeg builds when asked
// to optimise them (`optimize_coding`): byte for byte the file libjpeg writes
// so, for the same pixels and settings. libjpeg holds every coefficient of
// the picture to do that; here only the entropy-coded bytes are read, twice
// (once to count the symbols, once to write them with the new codes).
//
// std::nullopt unless `jpeg` is one sequential Huffman scan of 8-bit samples
// without restart markers, as libjpeg writes with its standard tables, or
// when its coded data does not decode.
std::optional<std::string> with_optimal_huffman_tables(std::string_view jpeg);

}  // namespace vantorix::imaging
