#pragma once

#include <string>
#include <utility>

namespace lockwarden {

// Overwrites the string's bytes before it is released; the compiler may not drop the stores.
void WipeString(std::string& secret);

// Holds a password and wipes it when it goes out of scope, on every path out of a handler.
class WipedString {
public:
    WipedString() = default;
    explicit WipedString(std::string value) : value_(std::move(value)) {}
    WipedString(const WipedString&) = delete;
    WipedString& operator=(const WipedString&) = delete;
    ~WipedString() { WipeString(value_); }

    std::string& get() { return value_; }
    const std::string& get() const { return value_; }

private:
    std::string value_;
};

}  // namespace lockwarden
