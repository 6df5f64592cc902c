#include <gtest/gtest.h>

#include "chat/ChatProtocol.h"

using namespace lockwarden::chat;

namespace {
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
    for (std::size_t fed = 0; accepted && fed <= MaxUnitSize; fed += chunk.size()) {
        accepted = reader.Feed(chunk);
    }
    EXPECT_FALSE(accepted);
    UnitReader exact;
    EXPECT_TRUE(exact.Feed(std::string(MaxUnitSize, 'y') + '\0'));
    EXPECT_EQ(Drain(exact).at(0).size(), MaxUnitSize);
}

TEST(ChatAddressBook, JoinLeaveAndRequest)
{
    AddressBook book;
    EXPECT_EQ(book.Handle(std::string(GetIpsMarker)), "No users IPs");

    book.Accepted("10.0.0.1");
    book.Handle("[alice] *** Joins the chat ***");
    book.Accepted("10.0.0.2");
    book.Handle("[bob] *** Joins the chat ***");
    // A second join without a new connection has no address to pair with.
    book.Handle("[carol] *** Joins the chat ***");
    book.Accepted("10.0.0.1");
    book.Handle("[alice] *** Joins the chat ***");
    EXPECT_EQ(book.Entries(), (std::vector<std::string>{"[alice] IP: 10.0.0.1", "[bob] IP: 10.0.0.2"}));
    EXPECT_TRUE(book.Pending().empty());

    EXPECT_EQ(book.Handle("[x] " + std::string(GetIpsMarker)),
              "All users IPs:\r\n[alice] IP: 10.0.0.1\r\n[bob] IP: 10.0.0.2\r\n");

    // No tag: nothing changes, and the pending address stays for the real join.
    book.Accepted("10.0.0.3");
    book.Handle("*** Joins the chat ***");
    book.Handle("*** Leaves the chat ***");
    EXPECT_EQ(book.Entries().size(), 2U);
    EXPECT_EQ(book.Pending(), "10.0.0.3");

    // A leave answers nothing even when it also carries the request marker.
    EXPECT_EQ(book.Handle("[bob] *** Leaves the chat *** *** Get IPs ***"), "");
    EXPECT_EQ(book.Entries(), (std::vector<std::string>{"[alice] IP: 10.0.0.1"}));
}
