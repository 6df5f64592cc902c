#include <gtest/gtest.h>

#include "TestSupport.h"
#include "chat/FileTransfer.h"
#include "cipher/FileCipher.h"
#include "platform/Settings.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>

using namespace lockwarden::chat;
using namespace lockwarden::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kPassword = "transfer password";

// What one side reported; every wait is bounded so a lost event fails the test, not hangs it.
class Recorder {
public:
    TransferEvents Events() {
        TransferEvents events;
        events.log = [this](const std::string& line) { Add(&lines_, line); };
        events.sound = [this](int sound) { Add(&sounds_, sound); };
        events.received = [this](const fs::path& path) { Add(&stored_, path); };
        events.finished = [this](bool sent) { Add(&finished_, sent); };
        events.progress = [this](std::uint64_t done, std::uint64_t total) {
            Add(&progress_, std::make_pair(done, total));
        };
        return events;
    }

    bool WaitForLine(const std::string& text, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            return std::any_of(lines_.begin(), lines_.end(),
                               [&](const std::string& l) { return l.find(text) != std::string::npos; });
        });
    }
    bool WaitForSound(int sound, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            return std::find(sounds_.begin(), sounds_.end(), sound) != sounds_.end();
        });
    }
    bool WaitFinished(std::chrono::milliseconds limit = 20s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return !finished_.empty(); });
    }
    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<int> Sounds() {
        std::lock_guard lock(mutex_);
        return sounds_;
    }
    std::vector<fs::path> Stored() {
        std::lock_guard lock(mutex_);
        return stored_;
    }
    std::vector<bool> Finished() {
        std::lock_guard lock(mutex_);
        return finished_;
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> Progress() {
        std::lock_guard lock(mutex_);
        return progress_;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
        sounds_.clear();
        stored_.clear();
        finished_.clear();
        progress_.clear();
    }

private:
    template <typename T, typename V>
    void Add(std::vector<T>* list, V value) {
        std::lock_guard lock(mutex_);
        list->push_back(std::move(value));
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::vector<int> sounds_;
    std::vector<fs::path> stored_;
    std::vector<bool> finished_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress_;
};

std::string PasswordHex() { return ToHex(kPassword); }

// A sender that speaks the wire by hand, to play a peer that lies or stalls.
class RawPeer {
public:
    explicit RawPeer(unsigned short port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval timeout{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawPeer() { Close(); }
    bool Connected() const { return connected_; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Sends one item and returns the reply: "" when the receiver closed the connection instead.
    std::string Exchange(std::string_view item) {
        if (::send(fd_, item.data(), item.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(item.size())) {
            return "";
        }
        char reply[32];
        const ssize_t n = ::recv(fd_, reply, sizeof reply, 0);
        return n > 0 ? std::string(reply, static_cast<std::size_t>(n)) : "";
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

class FileTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(downloads_);
        fs::create_directories(sources_);
    }

    void StartReceiver(TransferLimits limits = {}) {
        ASSERT_TRUE(receiver_.Start(0, downloads_, kPassword, limits, "127.0.0.1"));
        ASSERT_NE(receiver_.Port(), 0);
        got_.Clear();
    }

    // Sends `name` holding `bytes` with our sender and waits for both ends.
    bool SendFile(const std::string& name, const std::string& bytes,
                  const std::string& password = kPassword) {
        const fs::path source = sources_ / name;
        WriteFile(source, bytes);
        sent_.Clear();
        EXPECT_TRUE(sender_.Send(source, "127.0.0.1", receiver_.Port(), password));
        EXPECT_TRUE(sent_.WaitFinished());
        sender_.Wait();
        EXPECT_TRUE(got_.WaitForLine("(File_Trans) Connection closed."));
        const auto finished = sent_.Finished();
        return !finished.empty() && finished.front();
    }

    TempDir dir_;
    fs::path downloads_ = dir_ / "Downloads";
    fs::path sources_ = dir_ / "sources";
    Recorder got_;
    Recorder sent_;
    FileReceiver receiver_{got_.Events()};
    FileSender sender_{sent_.Events()};
};

TEST(FileTransferItems, ReceivedNamesAcceptedOnlyWhenPlain) {
    struct Case {
        std::string name;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"report.pdf.lwf", true},
        {"x.lwf", true},
        {".hidden.lwf", true},
        {std::string(27, 'a') + ".lwf", true},   // 31 bytes
        {std::string(28, 'a') + ".lwf", false},  // 32 bytes
        {"../x.lwf", false},
        {"/etc/x.lwf", false},
        {"a/b.lwf", false},
        {"x.txt", false},
        {".lwf", false},
        {"...lwf", false},  // would be stored as ".."
        {"..lwf", false},   // would be stored as "."
        {"..", false},
        {"", false},
        {std::string("a\0b.lwf", 7), false},
        {"a\r\nb.lwf", false},
        {"report.LWF", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!CheckReceivedName(c.name).has_value(), c.accepted) << ToHex(c.name);
    }
}

TEST(FileTransferItems, SizeTextIsDecimalWithinTheLimit) {
    EXPECT_EQ(ParseAnnouncedSize("1040", 4096).value, 1040u);
    EXPECT_EQ(ParseAnnouncedSize("0", 4096).value, 0u);
    EXPECT_EQ(ParseAnnouncedSize("4096", 4096).value, 4096u);
    for (const char* bad : {"", "-16", "+16", "16 ", " 16", "0x10", "1e3", "4097",
                            "99999999999999999999999"}) {
        const auto parsed = ParseAnnouncedSize(bad, 4096);
        EXPECT_FALSE(parsed.value.has_value()) << bad;
        EXPECT_FALSE(parsed.refusal.empty()) << bad;
    }
    EXPECT_NE(ParseAnnouncedSize("4097", 4096).refusal.find("limit"), std::string::npos);
}

TEST(FileTransferItems, WireNamesFitAndPassTheReceiversCheck) {
    EXPECT_EQ(WireNameFor("/some/where/report.pdf"), "report.pdf.lwf");
    const std::string longName = WireNameFor("/x/" + std::string(40, 'r') + ".pdf");
    EXPECT_EQ(longName.size(), MaxWireNameSize);
    EXPECT_TRUE(longName.ends_with(".pdf.lwf")) << longName;
    // 2-byte characters are never cut in half.
    std::string accented;
    for (int i = 0; i < 20; ++i) accented += "\xC3\xA9";
    const std::string cut = WireNameFor(accented);
    EXPECT_LE(cut.size(), MaxWireNameSize);
    EXPECT_EQ(cut, accented.substr(0, 26) + ".lwf");
    EXPECT_EQ(WireNameFor("/x/a\nb"), "a_b.lwf");
    for (const std::string& name :
         std::vector<std::string>{"report.pdf", "a\nb", std::string(60, 'x'), accented, "..."}) {
        EXPECT_FALSE(CheckReceivedName(WireNameFor("/x/" + name)).has_value()) << name;
    }
}

TEST(FileTransferItems, NumberedNamesAsFileManagersMakeThem) {
    EXPECT_EQ(NumberedName("report.pdf", 0), "report.pdf");
    EXPECT_EQ(NumberedName("report.pdf", 1), "report (1).pdf");
    EXPECT_EQ(NumberedName("archive.tar.gz", 2), "archive (2).tar.gz");
    EXPECT_EQ(NumberedName("notes", 3), "notes (3)");
    EXPECT_EQ(NumberedName(".profile", 1), ".profile (1)");
}

// The size the sender announces must be the size of the file EncryptFileAES writes.
TEST(FileTransferItems, AnnouncedSizeMatchesARealEncryptedFile) {
    TempDir dir;
    for (const std::size_t size : {0u, 1u, 15u, 16u, 17u, 1007u, 1008u, 1024u, 70000u}) {
        WriteFile(dir / "plain", PatternBytes(size));
        lockwarden::EncryptFileAES(dir / "plain", dir / "plain.lwf", kPassword, true);
        EXPECT_EQ(EncryptedSize(size), fs::file_size(dir / "plain.lwf")) << size;
        fs::remove(dir / "plain.lwf");
    }
}

TEST(FileTransferItems, SettingsFileOverridesTheDefaults) {
    TempDir dir;
    auto settings = LoadTransferSettings(dir.path());
    EXPECT_EQ(settings.port, FileTransferPort);
    EXPECT_EQ(settings.limits.maxFileSize, 4ULL << 30);
    EXPECT_EQ(settings.limits.stallTimeout, 60s);
    WriteFile(dir / lockwarden::kSettingsFile,
              "FileTransferPort=9001\r\nTransferSizeLimitMiB=3\nTransferStallSeconds=5\n");
    settings = LoadTransferSettings(dir.path());
    EXPECT_EQ(settings.port, 9001);
    EXPECT_EQ(settings.limits.maxFileSize, 3u << 20);
    EXPECT_EQ(settings.limits.stallTimeout, 5s);
    WriteFile(dir / lockwarden::kSettingsFile, "FileTransferPort=70000\nTransferStallSeconds=0\n");
    settings = LoadTransferSettings(dir.path());
    EXPECT_EQ(settings.port, FileTransferPort);
    EXPECT_EQ(settings.limits.stallTimeout, 60s);
}

// Encrypted sizes 16, 1008, 1024 (one whole block), 1040 (a block and 16 bytes), and several
// MiB; the receiver's log in the designed order.
TEST_F(FileTransferTest, RoundTripIsByteExact) {
    StartReceiver();
    const std::vector<std::size_t> sizes = {0, 1, 1000, 1008, 1023, 1024, 3 * 1024 * 1024 + 5};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string name = "file" + std::to_string(i) + ".bin";
        const std::string bytes = PatternBytes(sizes[i]);
        got_.Clear();
        ASSERT_TRUE(SendFile(name, bytes)) << sizes[i];
        EXPECT_EQ(ReadFile(downloads_ / name), bytes) << sizes[i];
        EXPECT_EQ(got_.Lines(), (std::vector<std::string>{
                                    "(File_Trans) Client user connected to send file.",
                                    "(File_Trans) File '" + name + "' received.",
                                    "(File_Trans) Connection closed."}));
        EXPECT_EQ(got_.Sounds(), std::vector<int>{FileReceivedSound});
        EXPECT_EQ(got_.Stored(), std::vector<fs::path>{downloads_ / name});
        const std::string where = "127.0.0.1:" + std::to_string(receiver_.Port());
        EXPECT_EQ(sent_.Lines(), (std::vector<std::string>{
                                     "(File_Trans) Connecting to user IP " + where,
                                     "(File_Trans) Connected to user IP " + where,
                                     "(File_Trans) Sending encrypted file.",
                                     "(File_Trans) File successfully sent.",
                                     "(File_Trans) Connection closed."}));
        EXPECT_EQ(sent_.Sounds(), std::vector<int>{FileSentSound});
        // Both ends count up to the whole file: the plaintext sent, the ciphertext received.
        for (const auto& [progress, total] :
             {std::pair{sent_.Progress(), std::uint64_t{sizes[i]}},
              std::pair{got_.Progress(), EncryptedSize(sizes[i])}}) {
            if (total == 0) {
                EXPECT_TRUE(progress.empty());
                continue;
            }
            ASSERT_FALSE(progress.empty()) << sizes[i];
            EXPECT_EQ(progress.back(), std::make_pair(total, total)) << sizes[i];
            EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << sizes[i];
        }
    }
    // Nothing encrypted beside the sources, nothing but the files in Downloads.
    EXPECT_EQ(std::distance(fs::directory_iterator(sources_), {}),
              static_cast<long>(sizes.size()));
    EXPECT_EQ(std::distance(fs::directory_iterator(downloads_), {}),
              static_cast<long>(sizes.size()));
}

TEST_F(FileTransferTest, ExistingFileIsKeptAndTheNewOneNumbered) {
    StartReceiver();
    WriteFile(downloads_ / "report.pdf", "the user's own report");
    fs::create_directory(downloads_ / "report (1).pdf");  // not even a folder is replaced
    ASSERT_TRUE(SendFile("report.pdf", "received bytes"));
    EXPECT_EQ(ReadFile(downloads_ / "report.pdf"), "the user's own report");
    EXPECT_EQ(ReadFile(downloads_ / "report (2).pdf"), "received bytes");
    EXPECT_TRUE(got_.WaitForLine("Saved as 'report (2).pdf'"));
    EXPECT_TRUE(got_.WaitForLine("(File_Trans) File 'report.pdf' received."));
}

TEST_F(FileTransferTest, WrongPasswordLeavesNothingInDownloads) {
    StartReceiver();
    // The sender does not know; the receiver says so and still announces the file.
    EXPECT_TRUE(SendFile("secret.txt", PatternBytes(5000), "another password"));
    const auto lines = got_.Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "Decryption error.");
    EXPECT_EQ(lines[2], "(File_Trans) File 'secret.txt' received.");
    EXPECT_EQ(got_.Sounds(), std::vector<int>{FileReceivedSound});
    EXPECT_TRUE(fs::is_empty(downloads_));
}

// Hostile senders: each ends its transfer with a reason, writes nothing, and the receiver
// goes on serving the next sender.
TEST_F(FileTransferTest, HostileSendersAreRefusedAndLeaveNothing) {
    TransferLimits limits;
    limits.maxFileSize = 64 * 1024;
    limits.stallTimeout = 300ms;
    StartReceiver(limits);
    struct Case {
        std::vector<std::string> items;  // sent in lock-step; the last one is refused
        bool closeEarly;                 // the peer hangs up after its items
        std::string reason;
    };
    const std::string block(1024, 'b');
    const std::vector<Case> cases = {
        {{"File_send", "../x.lwf"}, false, "file refused, its name holds a \"/\""},
        {{"File_send", "/etc/x.lwf"}, false, "file refused, its name holds a \"/\""},
        {{"File_send", std::string(28, 'n') + ".lwf"}, false, "longer than 31 bytes"},
        {{"File_send", "x.txt"}, false, "does not end in \".lwf\""},
        {{"File_send", "x.lwf", "65537"}, false, "over the limit of 65536 bytes"},
        {{"File_send", "x.lwf", "-5"}, false, "its size is not a number"},
        {{"File_send", "x.lwf", "4096", block}, true,
         "the other side closed the connection; the part received was removed"},
        {{"File_send", "x.lwf", "4096", block}, false,
         "nothing arrived for 300 milliseconds; the part received was removed"},
        {{}, false, "nothing arrived for 300 milliseconds"},
    };
    for (const auto& c : cases) {
        got_.Clear();
        RawPeer peer(receiver_.Port());
        ASSERT_TRUE(peer.Connected());
        ASSERT_TRUE(got_.WaitForLine("Client user connected"));
        std::vector<std::string> replies;
        for (const auto& item : c.items) replies.push_back(peer.Exchange(item));
        if (c.closeEarly) peer.Close();
        EXPECT_TRUE(got_.WaitForLine("(File_Trans) Transfer ended: ")) << c.reason;
        EXPECT_TRUE(got_.WaitForSound(TransferFailedSound)) << c.reason;
        const auto lines = got_.Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find(c.reason), std::string::npos) << lines.back();
        EXPECT_EQ(got_.Sounds(), std::vector<int>{TransferFailedSound}) << c.reason;
        if (!c.closeEarly && !replies.empty() && c.reason.find("refused") != std::string::npos) {
            EXPECT_EQ(replies.back(), "") << "the refused item must not be acknowledged";
        }
        EXPECT_TRUE(fs::is_empty(downloads_)) << c.reason;
    }
    got_.Clear();
    ASSERT_TRUE(SendFile("after.txt", "still serving"));
    EXPECT_EQ(ReadFile(downloads_ / "after.txt"), "still serving");
}

TEST_F(FileTransferTest, SizeOverTheFreeSpaceIsRefused) {
    const fs::path small = dir_ / "small";
    fs::create_directory(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "no permission to mount a small file system here";
    }
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{small};
    ASSERT_TRUE(receiver_.Start(0, small, kPassword, {}, "127.0.0.1"));
    RawPeer peer(receiver_.Port());
    EXPECT_EQ(peer.Exchange("File_send"), "OK");
    EXPECT_EQ(peer.Exchange("big.bin.lwf"), "OK");
    EXPECT_EQ(peer.Exchange("2097152"), "");
    EXPECT_TRUE(got_.WaitForLine("needs 2097152 bytes and the Downloads folder has"));
    EXPECT_TRUE(fs::is_empty(small));
    receiver_.Stop();
}

TEST_F(FileTransferTest, StopEndsAWaitingReceiverAtOnceAndFreesThePort) {
    StartReceiver();  // the default stall time-out: only Stop can end the wait below
    const unsigned short port = receiver_.Port();
    RawPeer peer(port);
    EXPECT_EQ(peer.Exchange("File_send"), "OK");
    EXPECT_EQ(peer.Exchange("slow.bin.lwf"), "OK");
    EXPECT_EQ(peer.Exchange("2048"), "OK");
    const auto before = std::chrono::steady_clock::now();
    receiver_.Stop(true);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_EQ(got_.Lines().back(), "(File_Trans) NOT allowed to receive files.");
    EXPECT_TRUE(fs::is_empty(downloads_));
    EXPECT_TRUE(receiver_.Start(port, downloads_, kPassword, {}, "127.0.0.1"));
}

TEST_F(FileTransferTest, SecondReceiverOnTheSamePortReportsTheSocketError) {
    StartReceiver();
    Recorder other;
    FileReceiver second(other.Events());
    EXPECT_FALSE(second.Start(receiver_.Port(), downloads_, kPassword, {}, "127.0.0.1"));
    EXPECT_EQ(other.Lines().front(), "(File_Trans) Socket error to receive files.");
    EXPECT_EQ(other.Sounds(), std::vector<int>{TransferFailedSound});
}

TEST_F(FileTransferTest, SendingWhereNobodyListensGivesTheAdvice) {
    StartReceiver();
    const unsigned short port = receiver_.Port();
    receiver_.Stop();
    WriteFile(sources_ / "a.txt", "a");
    ASSERT_TRUE(sender_.Send(sources_ / "a.txt", "127.0.0.1", port, kPassword));
    ASSERT_TRUE(sent_.WaitFinished());
    EXPECT_EQ(sent_.Lines().back(),
              "(File_Trans) Failed to connect to send file.\r\nThe user receiving the file must "
              "check 'Allow receive'.");
    EXPECT_EQ(sent_.Sounds(), std::vector<int>{TransferFailedSound});
    EXPECT_EQ(sent_.Finished(), std::vector<bool>{false});
}

TEST_F(FileTransferTest, CancelEndsASendToAPeerThatNeverAnswers) {
    // A listener that accepts (the kernel does) but never reads or replies.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    WriteFile(sources_ / "a.txt", "a");
    ASSERT_TRUE(sender_.Send(sources_ / "a.txt", "127.0.0.1", ntohs(address.sin_port), kPassword));
    ASSERT_TRUE(sent_.WaitForLine("Sending encrypted file."));
    EXPECT_FALSE(sender_.Send(sources_ / "a.txt", "127.0.0.1", 1, kPassword));  // one at a time
    sender_.Cancel();
    ASSERT_TRUE(sent_.WaitFinished(5s));
    EXPECT_EQ(sent_.Lines().back(), "(File_Trans) Sending cancelled.");
    ::close(listener);
}

// The peer in tests/vectors/transfer_peer.py knows only the wire description and PyCryptodome.
TEST_F(FileTransferTest, IndependentSenderReachesOurReceiver) {
    StartReceiver();
    const std::string bytes = PatternBytes(5000);
    WriteFile(sources_ / "peer.bin", bytes);
    const std::string command = "/usr/bin/python3 " + std::string(LOCKWARDEN_VECTOR_DIR) +
                                "/transfer_peer.py send 127.0.0.1 " +
                                std::to_string(receiver_.Port()) + " " + PasswordHex() + " " +
                                (sources_ / "peer.bin").string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(got_.WaitForLine("(File_Trans) File 'peer.bin' received."));
    EXPECT_EQ(ReadFile(downloads_ / "peer.bin"), bytes);
}

TEST_F(FileTransferTest, OurSenderReachesAnIndependentReceiver) {
    const fs::path out = dir_ / "peer-out";
    fs::create_directory(out);
    const std::string command = "/usr/bin/python3 " + std::string(LOCKWARDEN_VECTOR_DIR) +
                                "/transfer_peer.py receive " + PasswordHex() + " " + out.string();
    FILE* peer = ::popen(command.c_str(), "r");
    ASSERT_NE(peer, nullptr);
    char portLine[16] = {};
    ASSERT_NE(std::fgets(portLine, sizeof portLine, peer), nullptr);
    const std::string bytes = PatternBytes(4097);
    WriteFile(sources_ / "ours.bin", bytes);
    ASSERT_TRUE(sender_.Send(sources_ / "ours.bin", "127.0.0.1",
                             static_cast<unsigned short>(std::stoi(portLine)), kPassword));
    ASSERT_TRUE(sent_.WaitFinished());
    EXPECT_EQ(sent_.Finished(), std::vector<bool>{true});
    EXPECT_EQ(::pclose(peer), 0);
    EXPECT_EQ(ReadFile(out / "ours.bin"), bytes);
}

}  // namespace
