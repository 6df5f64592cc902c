#pragma once

#include <cstdio>
#include <exception>
#include <functional>
#include <thread>

namespace lockwarden::GenLib {

// The worker of a job: started at most once, joined by whoever owns it. Join() on a thread
// that never started does nothing, so an owner can always join on its way out.
class Thread {
public:
    Thread() = default;
    ~Thread() { Join(); }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Runs `job` on a new thread; false when this wrapper already started one.
    bool Start(std::function<void()> job) {
        if (thread_.joinable() || started_) return false;
        started_ = true;
        thread_ = std::thread([job = std::move(job)] {
            // An exception leaving a thread ends the whole program (std::terminate): a
            // std::bad_alloc in one job must not take the user's other work with it. Jobs report
            // their own failures; this is the last line for what they did not foresee.
            try {
                job();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "lockwarden: a background job failed: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "lockwarden: a background job failed\n");
            }
        });
        return true;
    }

    bool Started() const { return started_; }

    void Join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
    bool started_ = false;
};

}  // namespace lockwarden::GenLib
