#pragma once

#include "passwords/PasswordDatabase.h"

#include <string>
#include <vector>

namespace lockwarden {

// What the manager tells about the password of one entry. Worked out in memory from the open
// database whenever it is shown, never written: a list of the weak passwords is a map for
// whoever gets hold of it.
struct EntryPasswordAudit {
    bool weak = false;
    // Another entry holds the same password: one leak opens both.
    bool reused = false;
    // The main weakness in plain words, when weak.
    std::string weakness;
};

// One audit per entry, in the order of `entries`. An empty password is neither weak nor reused
// (the entry keeps no password). The entry's own user name, e-mail address and web address are
// words its password is guessed with.
std::vector<EntryPasswordAudit> AuditPasswords(const PasswordEntries& entries);

}  // namespace lockwarden
