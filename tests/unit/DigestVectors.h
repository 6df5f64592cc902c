#pragma once

// The digest report a record of digest_messages.txt or digest_files.txt stands for, so every
// layer's tests compare against the same independent digests.

#include "digest/DigestReport.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace lockwarden::test {

// `record`: the input column, then the seven lower-case digests in report order.
inline std::string VectorReport(const std::string& header, const std::vector<std::string>& record) {
    DigestHexes hexes;
    for (std::size_t i = 0; i < kDigestCount; ++i) {
        hexes[i] = record.at(i + 1);
        std::transform(hexes[i].begin(), hexes[i].end(), hexes[i].begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    }
    return DigestReport(header, hexes);
}

}  // namespace lockwarden::test
