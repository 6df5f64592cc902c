#pragma once

// The key pairs of the known-answer files, written out as key files, for the public-key tests.

#include "TestSupport.h"

#include <cryptopp/cryptlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

namespace lockwarden::test {

struct VectorKey {
    std::string name;      // Alice_1024, Bob_2048
    unsigned int bits = 0;
    std::string password;
    std::string publicText;
    std::string clearPrivateText;
    std::string privateFile;  // the .kpriv bytes
};

inline std::map<std::string, VectorKey> VectorKeys() {
    std::map<std::string, VectorKey> keys;
    for (const auto& r : ReadVectors("pubkey_keys.txt")) {
        keys[r[0]] = {r[0], static_cast<unsigned int>(std::stoul(r[1])), FromHex(r[2]), r[3], r[4],
                      FromHex(r[5])};
    }
    if (keys.size() != 2) throw std::runtime_error("pubkey_keys.txt: expected two keys");
    return keys;
}

// Writes <name>.kpub and <name>.kpriv into `folder`.
inline void WriteKeyFiles(const VectorKey& key, const std::filesystem::path& folder) {
    WriteFile(folder / (key.name + ".kpub"), key.publicText);
    WriteFile(folder / (key.name + ".kpriv"), key.privateFile);
}

// Gives back the bytes it was made with, as often as asked: OAEP then draws the seed the
// independent implementation drew.
class FixedRng : public CryptoPP::RandomNumberGenerator {
public:
    explicit FixedRng(std::string bytes) : bytes_(std::move(bytes)) {}
    void GenerateBlock(CryptoPP::byte* output, std::size_t size) override {
        for (std::size_t i = 0; i < size; ++i) {
            output[i] = static_cast<CryptoPP::byte>(bytes_[i % bytes_.size()]);
        }
    }

private:
    std::string bytes_;
};

}  // namespace lockwarden::test
