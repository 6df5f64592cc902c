#include "platform/ChunkPipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

namespace lockwarden {
namespace {

// An input that hands out `data` in pieces of at most `capacity`, recording how the reads were
// made: never two at once, always in order.
struct Source {
    std::string data;
    std::size_t position = 0;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::size_t failAt = std::string::npos;  // throws on the read starting there

    ChunkPipeline::Reader Reader() {
        return [this](unsigned char* buffer, std::size_t capacity) {
            if (inside.fetch_add(1) != 0) overlapped = true;
            if (position == failAt) {
                --inside;
                throw std::runtime_error("cannot read");
            }
            const std::size_t n = std::min(capacity, data.size() - position);
            std::memcpy(buffer, data.data() + position, n);
            position += n;
            --inside;
            return n;
        };
    }
};

std::string Pattern(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i * 7 + i / 251);
    return out;
}

ChunkPipeline::Options Small(bool background) {
    ChunkPipeline::Options options;
    options.chunkSize = 64;
    options.headroom = 8;
    options.slots = 3;
    options.background = background;
    return options;
}

// Every byte goes through in order, whatever the size against the chunks and the slots, with
// the caller's output in place, shifted into the headroom or put elsewhere.
TEST(ChunkPipeline, PassesEveryByteInOrder) {
    for (const bool background : {false, true}) {
        for (const std::size_t size : {0u, 1u, 63u, 64u, 65u, 64u * 3, 64u * 10 + 5}) {
            SCOPED_TRACE(std::to_string(size) + (background ? " background" : " inline"));
            Source source;
            source.data = Pattern(size);
            std::string written;
            ChunkPipeline pipeline(source.Reader(),
                                   [&](const unsigned char* data, std::size_t length) {
                                       written.append(reinterpret_cast<const char*>(data), length);
                                   },
                                   Small(background));
            std::size_t index = 0;
            while (Chunk* chunk = pipeline.Next()) {
                // Only a chunk the input did not fill is known to be the last.
                EXPECT_EQ(chunk->last, chunk->length < 64);
                EXPECT_EQ(chunk->limit, chunk->data + 64);  // no tail room asked for
                // Three kinds of output: the input changed in place, the input with a byte of
                // the headroom in front of it, and a separate buffer.
                for (std::size_t i = 0; i < chunk->length; ++i) chunk->data[i] ^= 0x5A;
                if (index % 3 == 1) {
                    chunk->data[-1] = '#';
                    chunk->output = chunk->data - 1;
                    chunk->outputLength = chunk->length + 1;
                } else if (index % 3 == 2) {
                    chunk->spill.Assign(chunk->data, chunk->length);
                    chunk->output = chunk->spill.begin();
                }
                pipeline.Publish(*chunk);
                ++index;
            }
            pipeline.Finish();

            std::string expected;
            for (std::size_t i = 0; i * 64 < size; ++i) {
                if (i % 3 == 1) expected += '#';
                for (const char c : source.data.substr(i * 64, 64)) expected += static_cast<char>(c ^ 0x5A);
            }
            EXPECT_TRUE(written == expected);
            EXPECT_FALSE(source.overlapped);
        }
    }
}

// A write that fails reaches the caller; nothing is written after it and the second thread
// ends (the test would hang in the destructor otherwise).
TEST(ChunkPipeline, WriteFailureReachesTheCaller) {
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background);
        Source source;
        source.data = Pattern(64 * 20);
        int writes = 0;
        int afterFailure = 0;
        ChunkPipeline pipeline(source.Reader(),
                               [&](const unsigned char*, std::size_t) {
                                   if (writes < 0) ++afterFailure;
                                   if (++writes == 3) {
                                       writes = -1000;
                                       throw std::runtime_error("disk full");
                                   }
                               },
                               Small(background));
        try {
            while (Chunk* chunk = pipeline.Next()) pipeline.Publish(*chunk);
            pipeline.Finish();
            ADD_FAILURE() << "the write failure was lost";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "disk full");
        }
        EXPECT_EQ(afterFailure, 0);
    }
}

TEST(ChunkPipeline, ReadFailureReachesTheCaller) {
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background);
        Source source;
        source.data = Pattern(64 * 20);
        source.failAt = 64 * 5;
        // Counted by the writing thread, which may still run when the failure reaches us.
        std::atomic<std::size_t> written{0};
        ChunkPipeline pipeline(source.Reader(),
                               [&](const unsigned char*, std::size_t length) { written += length; },
                               Small(background));
        std::size_t processed = 0;
        try {
            while (Chunk* chunk = pipeline.Next()) {
                processed += chunk->length;
                pipeline.Publish(*chunk);
            }
            pipeline.Finish();
            ADD_FAILURE() << "the read failure was lost";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "cannot read");
        }
        // Everything before the failing read came through, nothing after it.
        EXPECT_EQ(processed, 64u * 5);
        EXPECT_LE(written.load(), processed);
    }
}

// The caller leaving half way (a cancel, a cipher error) drops the rest and ends the thread.
TEST(ChunkPipeline, LeavingEarlyStopsTheSecondThread) {
    Source source;
    source.data = Pattern(64 * 50);
    std::atomic<std::size_t> written{0};
    {
        ChunkPipeline pipeline(source.Reader(),
                               [&](const unsigned char*, std::size_t length) { written += length; },
                               Small(true));
        for (int i = 0; i < 4; ++i) pipeline.Publish(*pipeline.Next());
    }
    EXPECT_LE(written.load(), 64u * 4);
    EXPECT_LT(source.position, source.data.size());
}

// Interrupts go to the threads that were there: a flag set by a handler is then seen where the
// caller looks for it, and the caller's blocking calls are interrupted as before.
TEST(ChunkPipeline, HelperThreadsLeaveInterruptsToTheirStarter) {
    sigset_t seen;
    sigemptyset(&seen);
    std::thread helper = StartHelperThread([&] { ::pthread_sigmask(SIG_BLOCK, nullptr, &seen); });
    helper.join();
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        EXPECT_EQ(sigismember(&seen, signal), 1) << signal;
    }
    sigset_t own;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &own);
    EXPECT_EQ(sigismember(&own, SIGINT), 0);
}

}  // namespace
}  // namespace lockwarden
