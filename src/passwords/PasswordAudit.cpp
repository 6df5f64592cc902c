#include "passwords/PasswordAudit.h"

#include "quality/PasswordQuality.h"

#include <algorithm>
#include <numeric>

namespace lockwarden {

namespace {

// The words of a field worth guessing with: the field and its parts between anything but
// letters and digits ("jane.doe@example.com": "jane", "doe", "example", "com").
void AddFieldWords(const std::string& field, std::vector<std::string>& words) {
    if (field.empty()) return;
    words.push_back(field);
    std::string part;
    for (const char c : field) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z') || u >= 0x80) {
            part += c;
        } else {
            if (!part.empty()) words.push_back(part);
            part.clear();
        }
    }
    if (!part.empty() && part != field) words.push_back(part);
}

}  // namespace

std::vector<EntryPasswordAudit> AuditPasswords(const PasswordEntries& entries) {
    std::vector<EntryPasswordAudit> audits(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& password = entries[i].fields[kEntryPassword];
        if (password.empty()) continue;
        std::vector<std::string> context;
        AddFieldWords(entries[i].fields[kEntryUsername], context);
        AddFieldWords(entries[i].fields[kEntryEmail], context);
        AddFieldWords(entries[i].fields[kEntryUrl], context);
        const PasswordQuality quality = EstimatePasswordQuality(password, context);
        audits[i].weak = quality.Weak();
        if (audits[i].weak) audits[i].weakness = quality.weakness;
    }
    // Sorted indices rather than a set of the passwords: no further copy of any of them.
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto password = [&entries](std::size_t i) -> const std::string& {
        return entries[i].fields[kEntryPassword];
    };
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return password(a) < password(b); });
    for (std::size_t i = 1; i < order.size(); ++i) {
        if (!password(order[i]).empty() && password(order[i]) == password(order[i - 1])) {
            audits[order[i]].reused = true;
            audits[order[i - 1]].reused = true;
        }
    }
    return audits;
}

}  // namespace lockwarden
