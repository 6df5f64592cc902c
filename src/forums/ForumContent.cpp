/*
 * Builds the forum's text: a post is a dated header, the nickname in brackets, the body and a
 * closing line of asterisks. AppendForumPost adds a post to the content only while the two lengths
 * together stay within the budget. The counter text and the encrypt and decrypt pair work on that
 * same content string.
 */
#include "forums/ForumContent.h"

#include "cipher/MessageCipher.h"

#include <cstdio>

namespace lockwarden {

std::string ForumPostHeader(const std::tm& localTime) {
    static constexpr const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                "Thursday", "Friday", "Saturday"};
    // A tm_wday outside 0 to 6 falls back to Sunday rather than indexing past the table.
    const int weekday = localTime.tm_wday >= 0 && localTime.tm_wday < 7 ? localTime.tm_wday : 0;
    char text[64];
    std::snprintf(text, sizeof text, "%s  %04d-%02d-%02d  %02d:%02d:%02d", kWeekdays[weekday],
                  localTime.tm_year + 1900, localTime.tm_mon + 1, localTime.tm_mday,
                  localTime.tm_hour, localTime.tm_min, localTime.tm_sec);
    return text;
}

std::string MakeForumPost(std::string_view nickname, std::string_view body, const std::tm& localTime) {
    std::string post = ForumPostHeader(localTime);
    post += "  [";
    post += nickname;
    post += "]\r\n\r\n";
    post += body;
    post += "\r\n*****";
    return post;
}

bool AppendForumPost(std::string& content, std::string_view post) {
    // Only the post and the content are counted, not the CRLF added after: with content of 2900
    // bytes, a post of 99 bytes fits (2999) and one of 100 is refused.
    if (post.size() + content.size() > kForumPostBudget) return false;
    content += post;
    content += "\r\n";
    return true;
}

std::string ForumCounterText(std::size_t contentLength) {
    // Signed so that content past the limit shows a negative count: 120 bytes gives "2880", 3005
    // bytes gives "-005".
    const long remaining = static_cast<long>(ForumLimit) - static_cast<long>(contentLength);
    char text[32];
    std::snprintf(text, sizeof text, "%04ld", remaining);
    return text;
}

std::string EncryptForum(std::string_view content, std::string_view password) {
    // Both directions pass the same true flag, so a forum decrypts only with the settings it was
    // encrypted with.
    return EncryptMessageAES(content, password, true);
}

std::string DecryptForum(std::string_view datacry, std::string_view password) {
    return DecryptMessageAES(datacry, password, true);
}

}  // namespace lockwarden
