#pragma once

#include <cryptopp/secblock.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lockwarden {

// One chunk of a stream on its way from the reader to the writer.
struct Chunk {
    // The input, read here; `Headroom` bytes before it are free for the caller (a cipher puts
    // the bytes it held back from the chunk before in front of this one).
    unsigned char* data = nullptr;
    std::size_t length = 0;
    // Known to be the last chunk: it did not fill its buffer. (The last chunk of an input
    // that ends on a chunk boundary is not known as such: Next() then returns null.)
    bool last = false;
    // The end of the chunk's storage: `Tailroom` bytes past its capacity are free as well.
    unsigned char* limit = nullptr;
    // What the writer writes for this chunk; the input itself unless the caller points it
    // elsewhere (into the chunk's storage, or into `spill`).
    const unsigned char* output = nullptr;
    std::size_t outputLength = 0;
    // Room for an output that does not fit the input's place; wiped like the rest.
    CryptoPP::SecByteBlock spill;
};

// Streams an input through the caller's transformation to an output in large chunks, with the
// reading and writing done beside it on a second thread, so that a cipher on one core is not
// kept waiting by system calls:
//
//     ChunkPipeline pipeline(read, write, options);
//     while (Chunk* chunk = pipeline.Next()) { transform it; pipeline.Publish(*chunk); }
//     pipeline.Finish();
//
// The transformation runs on the caller's thread, chunk after chunk in input order, so progress
// callbacks and exceptions thrown from them behave as in a plain loop. Whichever thread is free
// reads the next chunk, one read at a time and in order, so a pipe or a FIFO is read as it would
// be by a single thread; the writes are made in input order by the second thread. A read that
// fails reaches the caller from Next() after the chunks before it; a write that fails, at its
// next Next(), Publish() or Finish().
// Destroying the pipeline before Finish() (an exception, a cancel) stops the second thread and
// joins it; whatever was not written yet is dropped. Every buffer is wiped when freed, since it
// may hold plaintext.
class ChunkPipeline {
public:
    // Fills up to `capacity` bytes; fewer only at the end of the input (so a short read ends
    // it), 0 at the end.
    using Reader = std::function<std::size_t(unsigned char* buffer, std::size_t capacity)>;
    using Writer = std::function<void(const unsigned char* data, std::size_t length)>;

    struct Options {
        std::size_t chunkSize = std::size_t{1} << 20;
        std::size_t headroom = 0;
        std::size_t tailroom = 0;
        unsigned slots = 4;
        // False: no second thread; the caller reads and writes in turn (for inputs of one
        // chunk, where starting a thread would cost more than it saves).
        bool background = true;
    };

    ChunkPipeline(Reader read, Writer write, Options options);
    ~ChunkPipeline();
    ChunkPipeline(const ChunkPipeline&) = delete;
    ChunkPipeline& operator=(const ChunkPipeline&) = delete;

    // The next chunk of input, or null at its end.
    Chunk* Next();
    // Hands the chunk returned by the last Next() to the writer.
    void Publish(Chunk& chunk);
    // Waits until everything published is written and ends the second thread.
    void Finish();

private:
    enum class State { Free, Reading, Read, Processing, Ready, Writing };
    struct Slot {
        CryptoPP::SecByteBlock storage;
        Chunk chunk;
        State state = State::Free;
        std::exception_ptr readFailure;
    };

    Slot& SlotFor(std::uint64_t sequence) { return slots_[sequence % slots_.size()]; }
    bool CanRead() const;
    bool WriteReady();
    void ReadNext(std::unique_lock<std::mutex>& lock);
    void WriteNext(std::unique_lock<std::mutex>& lock);
    void Work();
    void Stop();
    void RethrowFailure();

    Reader read_;
    Writer write_;
    Options options_;
    std::vector<Slot> slots_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t nextRead_ = 0;
    std::uint64_t nextProcess_ = 0;
    std::uint64_t nextWrite_ = 0;
    bool reading_ = false;    // a read is under way, on either thread
    bool inputEnded_ = false;
    std::uint64_t end_ = 0;   // with inputEnded_: the number of chunks there are
    bool closing_ = false;
    std::exception_ptr failure_;  // of a write: reaches the caller at once
    std::thread helper_;
};

// Starts `body` on a new thread that leaves SIGINT, SIGTERM, SIGHUP and SIGQUIT to the threads
// that were there before: an interrupt handler that only sets a flag then runs where that flag
// is looked at, and blocking system calls there are interrupted as they always were.
std::thread StartHelperThread(std::function<void()> body);

}  // namespace lockwarden
