#include <gtest/gtest.h>

#include "TestSupport.h"
#include "chat/FileReceiver.h"
#include "chat/FileSender.h"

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
    // Sends bytes without waiting for a reply; false once the receiver has gone.
    bool Send(std::string_view bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Sends one item and returns the reply: "" when the receiver closed the connection instead.
    std::string Exchange(std::string_view item) {
        if (!Send(item)) return "";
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

// A file that does not decrypt is neither stored nor announced as received; an address that
// keeps sending such files is refused for a while, and what it then tries is not logged line
// by line. (About one such file in 256 would pass the padding check and be stored as noise:
// the budget is what bounds it.)
TEST_F(FileTransferTest, FilesThatDoNotDecryptAreNeverReceivedAndTheirAddressIsRefused) {
    TransferLimits limits;
    limits.decryptFailureBudget = 2;
    limits.logLinesPerAddress = 12;
    StartReceiver(limits);
    // This content under this password is one that fails the padding check (it is the same
    // bytes every time: the format has no salt).
    EXPECT_TRUE(SendFile("secret.txt", PatternBytes(5000), "another password"));
    EXPECT_EQ(got_.Lines(), (std::vector<std::string>{"(File_Trans) Client user connected to send file.",
                                                      "Decryption error.",
                                                      "(File_Trans) Connection closed."}));
    EXPECT_TRUE(got_.Sounds().empty());
    EXPECT_TRUE(got_.Stored().empty());

    got_.Clear();
    sent_.Clear();
    const fs::path source = sources_ / "secret.txt";
    ASSERT_TRUE(sender_.Send(source, "127.0.0.1", receiver_.Port(), "another password"));
    ASSERT_TRUE(got_.WaitForLine("it is refused for 10 minutes"));
    EXPECT_TRUE(sent_.WaitFinished());
    sender_.Wait();
    // Refused from now on, before a single item is answered; the log stays within its lines.
    for (int i = 0; i < 40; ++i) {
        RawPeer peer(receiver_.Port());
        ASSERT_TRUE(peer.Connected());
        EXPECT_EQ(peer.Exchange("File_send"), "") << i;
    }
    const auto lines = got_.Lines();
    EXPECT_LE(lines.size(), limits.logLinesPerAddress);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "(File_Trans) A connection from 127.0.0.1 was refused: its files did not decrypt "
                        "with the chat password."),
              lines.end());
    for (const auto& line : lines) EXPECT_EQ(line.find("received"), std::string::npos) << line;
    EXPECT_TRUE(fs::is_empty(downloads_));
}

// Several senders are served at once: one that holds its place does not keep an honest sender
// waiting, and when every place is held, a newcomer takes the place of one that has announced
// nothing.
TEST_F(FileTransferTest, HeldPlacesDoNotKeepOthersWaiting) {
    for (const std::size_t places : {std::size_t{8}, std::size_t{1}}) {
        SCOPED_TRACE(places);
        TransferLimits limits;
        limits.maxSenders = places;
        limits.claimAfter = 0ms;
        StartReceiver(limits);
        RawPeer holder(receiver_.Port());
        ASSERT_TRUE(holder.Connected());
        ASSERT_TRUE(got_.WaitForLine("Client user connected"));
        if (places > 1) {
            // Announced and then silent: within its stall time and deadline, it keeps its place.
            ASSERT_EQ(holder.Exchange("File_send"), "OK");
            ASSERT_EQ(holder.Exchange("held.bin.lwf"), "OK");
            ASSERT_EQ(holder.Exchange("4096"), "OK");
        }
        ASSERT_TRUE(PollUntil([&] { return receiver_.SendersServed() == 1; }, 10s));
        ASSERT_TRUE(SendFile("honest.txt", "through while another is held"));
        EXPECT_EQ(ReadFile(downloads_ / "honest.txt"), "through while another is held");
        if (places == 1) {
            EXPECT_TRUE(got_.WaitForLine("announced no file and its place went to another sender"));
        }
        receiver_.Stop();
        fs::remove(downloads_ / "honest.txt");
    }
}

// A connection that announces no file in time is ended, however busily it sends tokens the
// receiver answers but does not know; and it gets one "Connection closed." line, not one a token.
TEST_F(FileTransferTest, UnknownTokensCannotHoldThePlacePastTheFirstItemDeadline) {
    TransferLimits limits;
    limits.firstItemTimeout = 500ms;
    limits.minBytesPerSecond = 1;
    limits.rateGrace = 60s;
    StartReceiver(limits);
    RawPeer peer(receiver_.Port());
    ASSERT_TRUE(peer.Connected());
    int answered = 0;
    while (answered < 1'000'000 && peer.Exchange("token") == "OK") ++answered;
    EXPECT_GT(answered, 0);
    EXPECT_TRUE(got_.WaitForLine("ran past its time (no file announced in time)"));
    const auto lines = got_.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "(File_Trans) Connection closed."), 1);
    got_.Clear();
    ASSERT_TRUE(SendFile("after.txt", "served after"));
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

// The stall timer restarts with every byte; the minimum rate does not. A peer that keeps the
// connection alive with a byte now and then, inside a file or with one-byte items, is dropped
// once it falls behind, and the next sender is served.
TEST_F(FileTransferTest, TricklingSendersAreDroppedAndTheNextIsServed) {
    TransferLimits limits;
    limits.stallTimeout = 60s;  // never reached here: only the rate can end these connections
    limits.minBytesPerSecond = 64 * 1024;
    limits.rateGrace = 2s;  // what the honest sender at the end has for its few items
    StartReceiver(limits);
    // As large as the limit and the free space allow: the receiver takes the announcement.
    const std::uint64_t announced =
        std::min<std::uint64_t>(limits.maxFileSize, fs::space(downloads_).available / 2) / 16 * 16;
    ASSERT_GT(announced, 2048u);
    const std::string tooSlow = "the data came slower than 64 KiB a second";
    struct Case {
        bool insideFile;  // trickles the bytes of a block, else one-byte items
        std::string ending;
    };
    for (const Case& c : {Case{true, "(File_Trans) Transfer ended: " + tooSlow +
                                         "; the part received was removed."},
                          Case{false, "(File_Trans) Transfer ended: the connection was dropped: " +
                                          tooSlow + "."}}) {
        got_.Clear();
        RawPeer peer(receiver_.Port());
        ASSERT_TRUE(peer.Connected());
        if (c.insideFile) {
            ASSERT_EQ(peer.Exchange("File_send"), "OK");
            ASSERT_EQ(peer.Exchange("big.bin.lwf"), "OK");
            ASSERT_EQ(peer.Exchange(std::to_string(announced)), "OK");
        }
        // One byte each time the receiver has not yet given up; bounded in count and time.
        bool dropped = false;
        for (int i = 0; i < 3000 && !dropped; ++i) {
            if (c.insideFile ? !peer.Send("b") : peer.Exchange("x") != "OK") break;
            dropped = got_.WaitForLine("Transfer ended", 20ms);
        }
        EXPECT_TRUE(got_.WaitForLine("Transfer ended"));
        EXPECT_EQ(got_.Lines().back(), c.ending);
        // The sound follows the line: waited for, so that it is not heard in the next case.
        EXPECT_TRUE(got_.WaitForSound(TransferFailedSound));
        EXPECT_EQ(got_.Sounds(), std::vector<int>{TransferFailedSound});
        EXPECT_TRUE(fs::is_empty(downloads_));
    }
    got_.Clear();
    ASSERT_TRUE(SendFile("next.txt", "served after the slow ones"));
    EXPECT_EQ(ReadFile(downloads_ / "next.txt"), "served after the slow ones");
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
    // Neither the stall time nor the rate can end the wait below before the test runner's own
    // time limit does: a Stop that waited for them would fail the test by hanging it, with no
    // clock to race.
    TransferLimits patient;
    patient.stallTimeout = 24h;
    patient.minBytesPerSecond = 0;
    StartReceiver(patient);
    const unsigned short port = receiver_.Port();
    RawPeer peer(port);
    EXPECT_EQ(peer.Exchange("File_send"), "OK");
    EXPECT_EQ(peer.Exchange("slow.bin.lwf"), "OK");
    EXPECT_EQ(peer.Exchange("2048"), "OK");
    receiver_.Stop(true);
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
    // Waits past the sender's stall time, so a Cancel that did not end the send shows as the
    // stall's words below, not as a clock that ran out.
    ASSERT_TRUE(sent_.WaitFinished(TransferLimits{}.stallTimeout * 5));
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
