#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lockwarden {

// What a password is worth against someone who guesses it, estimated where it is chosen.
// Nothing here is ever stored: the estimate lives as long as the caller keeps it, and holds no
// part of the password.
struct PasswordQuality {
    // log10 of the guesses an attacker who knows the usual patterns needs.
    double log10Guesses = 0;
    // 0 (guessed at once) .. 4 (out of reach), on zxcvbn's scale of guesses.
    int score = 0;
    // The pattern that makes it guessable, in plain words ("a common word with a digit"); empty
    // when nothing in it stands out.
    std::string weakness;

    bool Weak() const;
    // One line for the user: "Weak: a common word with a digit", "Strong".
    std::string Summary() const;
};

// Below this score a password is weak: a thousand guesses a second find it within days.
inline constexpr int kWeakPasswordScoreBelow = 3;

// Estimates `password` (UTF-8). `context` holds words that make a password guessable here
// although no dictionary has them: the program's name is always among them; callers add the
// names of the files being protected. An empty password scores 0 with no weakness.
PasswordQuality EstimatePasswordQuality(std::string_view password,
                                        const std::vector<std::string>& context = {});

// The words of a file's name worth guessing with: the name, its stem and its parts split at
// anything but letters and digits ("tax-report.pdf": "tax-report.pdf", "tax-report", "tax",
// "report"). Parts shorter than three characters are left out.
std::vector<std::string> PasswordContextOfFile(const std::filesystem::path& file);

// The label of a score: "Very weak" .. "Strong".
const char* PasswordScoreLabel(int score);

}  // namespace lockwarden
