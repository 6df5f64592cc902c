/*
 * Rates a password with zxcvbn and turns the matches it reports into a short phrase for the user.
 * EstimatePasswordQuality copies at most 256 bytes into wiped memory, passes the program name and
 * the caller's context words as an extra dictionary, converts zxcvbn's bits into log10 of guesses
 * and counts the score bands reached. Below score 4, DescribeWeakness names the longest matched
 * pattern and the other kinds found with it. PasswordContextOfFile supplies context words taken
 * from a file name.
 */
#include "quality/PasswordQuality.h"

#include "platform/Secret.h"

#include <zxcvbn.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace lockwarden {

namespace {

// Past this many bytes a password only grows stronger; the estimate's time grows with the
// length and is taken at every key the user types.
constexpr std::size_t kEstimatedBytes = 256;

// zxcvbn's own score bands, in log10 of guesses.
constexpr double kScoreBands[] = {3.0, 6.0, 8.0, 10.0};

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// Setting bit 0x20 folds ASCII upper case onto lower case, so one range check covers both: 'A'
// (0x41) becomes 'a' (0x61).
bool IsAsciiLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// A part of one or two characters is told by what it is made of, whatever pattern zxcvbn saw
// in it ("1" as a look-alike of "l").
std::string ShortPartWords(std::string_view part) {
    // Checked in order: "7" gives "a digit", "ab" gives "letters", "!?" gives "symbols"; a mix
    // such as "a1", or any byte from 0x80 up, gives "a few characters".
    const bool plural = part.size() > 1;
    if (std::all_of(part.begin(), part.end(), [](unsigned char c) { return IsDigit(c); })) {
        return plural ? "digits" : "a digit";
    }
    if (std::all_of(part.begin(), part.end(), [](unsigned char c) { return IsAsciiLetter(c); })) {
        return plural ? "letters" : "a letter";
    }
    if (std::none_of(part.begin(), part.end(),
                     [](unsigned char c) { return IsDigit(c) || IsAsciiLetter(c) || c >= 0x80; })) {
        return plural ? "symbols" : "a symbol";
    }
    return "a few characters";
}

// The words for one recognised pattern; empty for what looks random.
std::string PatternWords(ZxcTypeMatch_t type) {
    // The MULTIPLE_MATCH flag is cleared so a type carrying it maps to the same words as the plain
    // type; any other type gives an empty string.
    switch (static_cast<int>(type) & ~static_cast<int>(MULTIPLE_MATCH)) {
    case DICTIONARY_MATCH: return "a common word";
    case DICT_LEET_MATCH: return "a common word with look-alike characters";
    case USER_MATCH:
    case USER_LEET_MATCH: return "a name used here";
    case REPEATS_MATCH: return "repeated characters";
    case SEQUENCE_MATCH: return "a sequence like 123";
    case SPATIAL_MATCH: return "keys next to each other";
    case DATE_MATCH: return "a date";
    case YEAR_MATCH: return "a year";
    default: return {};
    }
}

struct Part {
    std::string words;
    int length;
};

std::string DescribeWeakness(std::string_view password, const ZxcMatch_t* matches) {
    std::vector<Part> parts;
    int commonWords = 0;
    for (const ZxcMatch_t* m = matches; m != nullptr; m = m->Next) {
        // Matches whose span lies outside the copied password are skipped, so the substr below
        // stays in range.
        if (m->Begin < 0 || m->Length <= 0 ||
            static_cast<std::size_t>(m->Begin) + static_cast<std::size_t>(m->Length) > password.size()) {
            continue;
        }
        std::string words;
        if (m->Length <= 2) {
            words = ShortPartWords(password.substr(static_cast<std::size_t>(m->Begin),
                                                   static_cast<std::size_t>(m->Length)));
        } else {
            words = PatternWords(m->Type);
        }
        if (words.empty()) continue;
        // Counted so that more than one dictionary match reads as "common words".
        if (words == "a common word") ++commonWords;
        parts.push_back({std::move(words), m->Length});
    }
    if (parts.empty()) return {};
    // The main weakness is the longest pattern; the others are what comes with it.
    const auto main = std::max_element(parts.begin(), parts.end(),
                                       [](const Part& a, const Part& b) { return a.length < b.length; });
    std::string text = main->words;
    if (text == "a common word" && commonWords > 1) text = "common words";
    std::vector<std::string> rest;
    for (auto it = parts.begin(); it != parts.end(); ++it) {
        // Parts with the main part's words are dropped and the rest kept once each, in first-seen
        // order. Example: "a common word" (length 8) and "a digit" (length 1) give "a common word
        // with a digit"; a further "a year" appends " and a year".
        if (it == main || it->words == main->words) continue;
        if (std::find(rest.begin(), rest.end(), it->words) == rest.end()) rest.push_back(it->words);
    }
    for (std::size_t i = 0; i < rest.size(); ++i) {
        text += (i == 0 ? " with " : " and ") + rest[i];
    }
    return text;
}

// Only ASCII letters change; bytes of UTF-8 sequences pass through untouched.
std::string AsciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

bool PasswordQuality::Weak() const { return score < kWeakPasswordScoreBelow; }

std::string PasswordQuality::Summary() const {
    std::string text = PasswordScoreLabel(score);
    if (!weakness.empty()) text += ": " + weakness;
    return text;
}

// Scores 0 to 2 read "Weak", 3 (the threshold itself) "Good", and 4 "Strong".
const char* PasswordScoreLabel(int score) {
    if (score < kWeakPasswordScoreBelow) return "Weak";
    return score == kWeakPasswordScoreBelow ? "Good" : "Strong";
}

PasswordQuality EstimatePasswordQuality(std::string_view password,
                                        const std::vector<std::string>& context) {
    PasswordQuality quality;
    if (password.empty()) return quality;
    // zxcvbn takes a C string: a copy that is wiped, cut at an embedded NUL as the C side would.
    WipedString copy;
    // Cut first at 256 bytes, then at the first NUL; find gives npos when there is none, and min
    // keeps the whole size. Example: "ab\0cd" becomes "ab"; a password starting with NUL ends up
    // empty and is treated as an empty one.
    copy.get().assign(password.substr(0, std::min(password.size(), kEstimatedBytes)));
    copy.get().resize(std::min(copy.get().size(), copy.get().find('\0')));
    if (copy.get().empty()) return quality;

    // Context words shorter than 3 bytes or holding a NUL are skipped; the rest are lowered to
    // ASCII lower case.
    std::vector<std::string> words{"lockwarden"};
    for (const std::string& word : context) {
        if (word.size() >= 3 && word.find('\0') == std::string::npos) words.push_back(AsciiLower(word));
    }
    // The pointers point into `words`, which must not change until ZxcvbnMatch returns; the list
    // ends with a null pointer.
    std::vector<const char*> dictionary;
    for (const std::string& word : words) dictionary.push_back(word.c_str());
    dictionary.push_back(nullptr);

    ZxcMatch_t* info = nullptr;
    const double bits = ZxcvbnMatch(copy.get().c_str(), dictionary.data(), &info);
    // The match list is freed with ZxcvbnFreeInfo on every exit from here, including a throw while
    // it is described.
    const std::unique_ptr<ZxcMatch_t, void (*)(ZxcMatch_t*)> owned(info, ZxcvbnFreeInfo);
    // Bits times log10(2) gives log10 of guesses: 30 bits give about 9.03, which reaches the bands
    // 3, 6 and 8 for score 3. Negative bits count as 0.
    quality.log10Guesses = std::max(0.0, bits) * std::log10(2.0);
    quality.score = 0;
    for (const double band : kScoreBands) {
        if (quality.log10Guesses >= band) ++quality.score;
    }
    // A score-4 password gets no description; a weak one with no describable pattern falls back to
    // "too short".
    if (quality.score < 4) {
        quality.weakness = DescribeWeakness(copy.get(), info);
        if (quality.weakness.empty() && quality.Weak()) quality.weakness = "too short";
    }
    return quality;
}

// Candidates come in order: name, stem, then each run of letters, digits and bytes from 0x80 up;
// duplicates and words under 3 bytes are dropped. Example: "tax-report.pdf" gives
// "tax-report.pdf", "tax-report", "tax", "report", "pdf".
std::vector<std::string> PasswordContextOfFile(const std::filesystem::path& file) {
    std::vector<std::string> words;
    auto add = [&words](std::string word) {
        if (word.size() >= 3 && std::find(words.begin(), words.end(), word) == words.end()) {
            words.push_back(std::move(word));
        }
    };
    const std::string name = file.filename().string();
    add(name);
    add(file.stem().string());
    std::string part;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (IsDigit(u) || IsAsciiLetter(u) || u >= 0x80) {
            part += c;
        } else {
            add(part);
            part.clear();
        }
    }
    add(part);
    return words;
}

}  // namespace lockwarden
