#include "platform/ChunkPipeline.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace lockwarden {

std::thread StartHelperThread(std::function<void()> body) {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&blocked, signal);
    sigset_t previous;
    // The new thread inherits the mask in force when it is created.
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    std::thread thread;
    try {
        thread = std::thread(std::move(body));
    } catch (...) {
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}

ChunkPipeline::ChunkPipeline(Reader read, Writer write, Options options)
    : read_(std::move(read)), write_(std::move(write)), options_(options) {
    if (options_.chunkSize == 0) throw std::invalid_argument("ChunkPipeline: empty chunks");
    // One slot is enough when the caller does everything in turn.
    slots_.resize(options_.background ? std::max(options_.slots, 2u) : 1);
    for (Slot& slot : slots_) {
        slot.storage.New(options_.headroom + options_.chunkSize + options_.tailroom);
        slot.chunk.data = slot.storage.begin() + options_.headroom;
        slot.chunk.limit = slot.storage.end();
    }
    if (options_.background) helper_ = StartHelperThread([this] { Work(); });
}

ChunkPipeline::~ChunkPipeline() { Stop(); }

void ChunkPipeline::Stop() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    if (helper_.joinable()) helper_.join();
}

void ChunkPipeline::RethrowFailure() {
    if (failure_) std::rethrow_exception(failure_);
}

bool ChunkPipeline::CanRead() const {
    return !reading_ && !inputEnded_ &&
           slots_[nextRead_ % slots_.size()].state == State::Free;
}

bool ChunkPipeline::WriteReady() {
    return nextWrite_ < nextProcess_ && SlotFor(nextWrite_).state == State::Ready;
}

// Called with the lock held and CanRead() true; returns with the lock held.
void ChunkPipeline::ReadNext(std::unique_lock<std::mutex>& lock) {
    Slot& slot = SlotFor(nextRead_);
    ++nextRead_;
    slot.state = State::Reading;
    reading_ = true;
    lock.unlock();
    std::size_t length = 0;
    std::exception_ptr failure;
    try {
        length = read_(slot.chunk.data, options_.chunkSize);
    } catch (...) {
        failure = std::current_exception();
    }
    lock.lock();
    reading_ = false;
    slot.chunk.length = length;
    slot.chunk.output = slot.chunk.data;
    slot.chunk.outputLength = length;
    // A read that does not fill the chunk has met the end of the input.
    slot.chunk.last = length < options_.chunkSize;
    // A failed read ends the input there; the caller meets the failure after the chunks
    // before it, where a plain loop would have.
    slot.readFailure = failure;
    slot.state = State::Read;
    if (failure || slot.chunk.last) {
        inputEnded_ = true;
        end_ = nextRead_;
        if (!failure && length == 0) {
            slot.state = State::Free;
            end_ = nextRead_ - 1;
        }
    }
    changed_.notify_all();
}

// Called with the lock held and WriteReady() true; returns with the lock held.
void ChunkPipeline::WriteNext(std::unique_lock<std::mutex>& lock) {
    Slot& slot = SlotFor(nextWrite_);
    slot.state = State::Writing;
    lock.unlock();
    std::exception_ptr failure;
    try {
        if (slot.chunk.outputLength > 0) write_(slot.chunk.output, slot.chunk.outputLength);
    } catch (...) {
        failure = std::current_exception();
    }
    lock.lock();
    slot.state = State::Free;
    ++nextWrite_;
    if (failure) failure_ = failure;
    changed_.notify_all();
}

// The second thread: writes whatever is ready, in order, and reads ahead while it has nothing
// to write. Writing comes first: it frees the buffers the reading needs.
void ChunkPipeline::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return closing_ || failure_ || WriteReady() || CanRead(); });
        if (closing_ || failure_) return;
        if (WriteReady()) {
            WriteNext(lock);
        } else {
            ReadNext(lock);
        }
    }
}

Chunk* ChunkPipeline::Next() {
    std::unique_lock lock(mutex_);
    for (;;) {
        RethrowFailure();
        if (inputEnded_ && nextProcess_ == end_) return nullptr;
        Slot& slot = SlotFor(nextProcess_);
        if (nextProcess_ < nextRead_ && slot.state == State::Read) {
            if (slot.readFailure) std::rethrow_exception(slot.readFailure);
            slot.state = State::Processing;
            return &slot.chunk;
        }
        // Nobody is fetching the chunk wanted: fetch it here rather than wait.
        if (nextRead_ == nextProcess_ && CanRead()) {
            ReadNext(lock);
            continue;
        }
        if (!helper_.joinable()) {
            throw std::logic_error("ChunkPipeline: Next() before the last chunk was published");
        }
        changed_.wait(lock);
    }
}

void ChunkPipeline::Publish(Chunk& chunk) {
    std::unique_lock lock(mutex_);
    RethrowFailure();
    Slot& slot = SlotFor(nextProcess_);
    if (&slot.chunk != &chunk || slot.state != State::Processing) {
        throw std::logic_error("ChunkPipeline: Publish() of a chunk not in hand");
    }
    slot.state = State::Ready;
    ++nextProcess_;
    if (!helper_.joinable()) {
        WriteNext(lock);
        RethrowFailure();
        return;
    }
    changed_.notify_all();
}

void ChunkPipeline::Finish() {
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return failure_ || nextWrite_ == nextProcess_; });
    }
    Stop();
    RethrowFailure();
}

}  // namespace lockwarden
