/*
 * Tests the chat wire pieces without a network. UnitReader splits a byte stream into
 * NUL-terminated units. AddressBook keeps the members' addresses from join and leave lines and
 * answers the address request. ShownText escapes text for display, and ChatCipher tells real lines
 * from other ciphertext. Bytes go into UnitReader with Feed and come back with Next, which returns
 * an empty optional when no whole unit is buffered.
 */
#include <gtest/gtest.h>

#include "chat/ChatProtocol.h"

#include <optional>
#include <string>
#include <vector>

using namespace lockwarden::chat;

namespace {
// Takes every complete unit buffered so far and stops at the first Next that has none; a partial
// unit stays in the reader.
std::vector<std::string> Drain(UnitReader& reader)
{
    std::vector<std::string> units;
    while (auto u = reader.Next()) {
        units.push_back(*u);
    }
    return units;
}
}  // namespace

TEST(ChatUnitReader, ReassemblesAcrossReadsAndSplitsSeveralInOne)
{
    UnitReader reader;
    ASSERT_TRUE(reader.Feed(std::string_view("AB", 2)));
    EXPECT_TRUE(Drain(reader).empty());
    // This NUL ends "ABC" across two feeds. Two NULs in a row give an empty unit, and "E" waits
    // for its end.
    ASSERT_TRUE(reader.Feed(std::string_view("C\0D\0\0E", 6)));
    EXPECT_EQ(Drain(reader), (std::vector<std::string>{"ABC", "D", ""}));
    ASSERT_TRUE(reader.Feed(std::string_view("F\0", 2)));
    EXPECT_EQ(Drain(reader), (std::vector<std::string>{"EF"}));
}

TEST(ChatUnitReader, RefusesAUnitBeyondTheLimit)
{
    UnitReader reader;
    const std::string chunk(ChatReadSize, 'x');
    bool accepted = true;
    // Chunks without any NUL are fed until more than MaxUnitSize bytes are pending, and Feed must
    // return false before the loop ends.
    for (std::size_t fed = 0; accepted && fed <= MaxUnitSize; fed += chunk.size()) {
        accepted = reader.Feed(chunk);
    }
    EXPECT_FALSE(accepted);
    UnitReader exact;
    // Exactly MaxUnitSize bytes followed by the NUL is still accepted, so the limit is inclusive.
    EXPECT_TRUE(exact.Feed(std::string(MaxUnitSize, 'y') + '\0'));
    EXPECT_EQ(Drain(exact).at(0).size(), MaxUnitSize);
}

TEST(ChatAddressBook, OnlyMembersAreHeardAndEachOnlyForItself)
{
    AddressBook book;
    const ChatPeer alice{"10.0.0.1", true, "[alice]"};
    const ChatPeer bob{"10.0.0.2", true, "[bob]"};
    const ChatPeer stranger{"10.0.0.9", false, ""};
    const auto line = [](std::string text) { return std::optional<std::string>(std::move(text)); };
    const std::string request(GetIpsMarker);

    // Handle takes the peer, its decrypted line or nullopt for a unit that did not decrypt, and
    // the raw unit, and returns the reply; with nobody joined, the request gets the empty-list
    // text.
    EXPECT_EQ(book.Handle(alice, std::nullopt, request), "No users IPs");
    book.Handle(alice, line("[alice] *** Joins the chat ***"), "unit");
    book.Handle(bob, line("[bob] *** Joins the chat ***"), "unit");
    book.Handle(alice, line("[alice] *** Joins the chat ***"), "unit");  // once is enough
    EXPECT_EQ(book.Entries(), (std::vector<std::string>{"[alice] IP: 10.0.0.1", "[bob] IP: 10.0.0.2"}));

    // What is not acted on: a stranger's join, leave or request (plain or not), a member's
    // join or leave under another nickname, a leave in plain text.
    EXPECT_EQ(book.Handle(stranger, std::nullopt, request), "");
    book.Handle(stranger, line("[mallory] *** Joins the chat ***"), "unit");
    book.Handle(stranger, std::nullopt, "[alice] *** Leaves the chat ***");
    book.Handle(bob, line("[alice] *** Leaves the chat ***"), "unit");
    book.Handle(bob, line("[carol] *** Joins the chat ***"), "unit");
    book.Handle(alice, std::nullopt, "[alice] *** Leaves the chat ***");
    EXPECT_EQ(book.Entries(), (std::vector<std::string>{"[alice] IP: 10.0.0.1", "[bob] IP: 10.0.0.2"}));

    // The reply lists the entries in book order, each ended by CRLF.
    EXPECT_EQ(book.Handle(bob, std::nullopt, request),
              "All users IPs:\r\n[alice] IP: 10.0.0.1\r\n[bob] IP: 10.0.0.2\r\n");
    // A leave answers nothing even when it also carries the request marker; "[bob]" does not
    // take "[bobby]" with it.
    const ChatPeer bobby{"10.0.0.3", true, "[bobby]"};
    book.Handle(bobby, line("[bobby] *** Joins the chat ***"), "unit");
    EXPECT_EQ(book.Handle(bob, line("[bob] *** Leaves the chat *** *** Get IPs ***"), "unit"), "");
    EXPECT_EQ(book.Entries(), (std::vector<std::string>{"[alice] IP: 10.0.0.1", "[bobby] IP: 10.0.0.3"}));
}

TEST(ChatDisplay, LinesAreEscapedAndWhatDidNotDecryptIsMarked)
{
    struct Case {
        std::string text;
        bool decrypted;
        std::string shown;
    };
    // Decrypted lines are only escaped. Undecrypted text gets the "(not from the chat)" prefix,
    // except the address replies and the request marker, which are shown without it; those keep
    // their CRLFs, but other control bytes inside them are still escaped.
    const std::vector<Case> cases = {
        {"[alice] hello", true, "[alice] hello"},
        {"[alice] one\r\n[alice] two", true, "[alice] one\\r\\n[alice] two"},
        {"[a] \x1B]0;title\x07 \x7F tab\there", true, "[a] \\x1b]0;title\\x07 \\x7f tab\\there"},
        // UTF-8 stays; C1 controls, bidirectional overrides and broken bytes do not.
        {"[a] caf\xC3\xA9 \xC2\x9B" "2J \xE2\x80\xAE" "cba \xFF", true,
         "[a] caf\xC3\xA9 \\u009b2J \\u202ecba \\xff"},
        {"[alice] spoofed line from mallory", false, "(not from the chat) [alice] spoofed line from mallory"},
        {"A1B2\r\nC3", false, "(not from the chat) A1B2\\r\\nC3"},
        {"No users IPs", false, "No users IPs"},
        {"All users IPs:\r\n[a] IP: 10.0.0.1\r\n[b\x1B] IP: 10.0.0.2\r\n", false,
         "All users IPs:\r\n[a] IP: 10.0.0.1\r\n[b\\x1b] IP: 10.0.0.2\r\n"},
        {std::string(GetIpsMarker), false, std::string(GetIpsMarker)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShownText(c.text, c.decrypted), c.shown) << c.text;
    }
}

TEST(ChatCipherLines, OnlyTaggedLinesUnderThePasswordAreLines)
{
    const ChatCipher ours("chat password");
    EXPECT_EQ(ours.DecryptLine(ours.Encrypt("[alice] hi")), std::optional<std::string>("[alice] hi"));
    EXPECT_FALSE(ours.DecryptLine(ours.Encrypt("no tag")));
    EXPECT_FALSE(ours.DecryptLine("[alice] plain text"));
    // A unit under another password that decrypts under ours to noise (about one in 256 does)
    // is still not a line, so it cannot make its sender a member.
    const ChatCipher theirs("another password");
    std::optional<std::string> noise;
    std::string unit;
    // Units from the other password are drawn until one decrypts under ours, with 20000 tries
    // bounding the search.
    for (int i = 0; i < 20000 && !noise; ++i) {
        unit = theirs.Encrypt("[mallory] x");
        noise = ours.Decrypt(unit);
        if (noise && noise->starts_with('[')) noise.reset();  // one in 256 of those: not this case
    }
    ASSERT_TRUE(noise);
    // Decrypt accepted this unit, but DecryptLine must not, because its text does not start with a
    // tag.
    EXPECT_FALSE(ours.DecryptLine(unit));
}
