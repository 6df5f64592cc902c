#pragma once

// A private forum is one text of posts, kept on the web service encrypted with the group's
// password. Lengths are counted in bytes of the UTF-8 text: that bounds the encrypted text,
// and so the request that carries it, whatever the characters are.

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace lockwarden {

inline constexpr std::size_t ForumLimit = 3000;
// A post fits when its length plus the content's stays within this.
inline constexpr std::size_t kForumPostBudget = ForumLimit - 1;
inline constexpr std::size_t kForumNicknameCharacters = 15;
inline constexpr std::size_t kForumBodyCharacters = 2046;
inline constexpr std::size_t kForumNameCharacters = 31;

// "Sunday  2026-12-06  18:02:03": the weekday in English whatever the user's language, so
// every member reads the same header.
std::string ForumPostHeader(const std::tm& localTime);

// header + "  [" + nickname + "]\r\n\r\n" + body + "\r\n*****"
std::string MakeForumPost(std::string_view nickname, std::string_view body, const std::tm& localTime);

// Appends post + "\r\n" when post length + content length <= 2999; false, and nothing
// changes, when it would not fit.
bool AppendForumPost(std::string& content, std::string_view post);

// The remaining budget as the counter shows it: 3000 - length, "%04d" ("-001" past the limit).
std::string ForumCounterText(std::size_t contentLength);

// The forum text as the service keeps it: AES with the double-size key, upper-case hex.
std::string EncryptForum(std::string_view content, std::string_view password);
// Throws (Crypto++ exceptions) on a wrong password or a text that is not a forum.
std::string DecryptForum(std::string_view datacry, std::string_view password);

}  // namespace lockwarden
