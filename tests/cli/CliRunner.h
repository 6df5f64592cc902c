#pragma once

// Runs the real lockwarden-cli the way a script would: arguments, standard input, environment,
// and back the exit code and both output streams.

#include "../unit/TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace lockwarden::test {

struct CliResult {
    int exitCode = -1;  // -1 when the process did not exit normally
    int signal = 0;     // the signal that ended it, if one did
    bool timedOut = false;  // killed by RunCliWithin for running too long
    std::string out;
    std::string err;
};

// A started lockwarden-cli whose streams are not yet collected.
struct CliProcess {
    pid_t pid = 0;
    int in = -1, out = -1, err = -1;
};

struct CliRun {
    CliRun(std::vector<std::string> arguments, std::optional<std::string> environmentPassword = {},
           std::string standardInput = {}, std::string standardOutputFile = {})
        : args(std::move(arguments)),
          password(std::move(environmentPassword)),
          input(std::move(standardInput)),
          stdoutFile(std::move(standardOutputFile)) {}

    std::vector<std::string> args;
    std::optional<std::string> password;  // LOCKWARDEN_PASSWORD; unset when empty
    std::string input;                    // standard input
    std::string stdoutFile;               // standard output goes here instead of a pipe
    int standardError = -1;               // a descriptor (a terminal) instead of a pipe
    std::string program = LOCKWARDEN_CLI_PATH;
    // Environment changes: names to remove, then NAME=value entries to add.
    std::vector<std::string> unsetVariables;
    std::vector<std::string> extraVariables;
};

inline CliProcess StartCli(const CliRun& run) {
    // The child may exit before reading all of its input.
    ::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> argStore{run.program};
    argStore.insert(argStore.end(), run.args.begin(), run.args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool removed = entry.starts_with("LOCKWARDEN_PASSWORD=");
        for (const auto& name : run.unsetVariables) removed = removed || entry.starts_with(name + "=");
        if (!removed) envStore.push_back(entry);
    }
    if (run.password) envStore.push_back("LOCKWARDEN_PASSWORD=" + *run.password);
    envStore.insert(envStore.end(), run.extraVariables.begin(), run.extraVariables.end());
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    if (run.stdoutFile.empty()) {
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, run.stdoutFile.c_str(),
                                         O_WRONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, run.standardError >= 0 ? run.standardError : err[1],
                                     STDERR_FILENO);
    // A new session has no controlling terminal: the program can never stop and wait for a
    // password typed by nobody.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Stop signals start at their default action whatever the test runner ignores.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) throw std::runtime_error("cannot start " + argStore[0]);
    return {pid, in[1], out[0], err[0]};
}

// Feeds `input`, reads both streams to their end and waits for the exit. With a `limit` in
// seconds, a program still running then is killed and the result says so: a hang fails the
// test instead of holding it.
inline CliResult FinishCli(CliProcess process, const std::string& input = {}, int limit = -1) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
    CliResult result;
    std::size_t written = 0;
    int inFd = process.in;
    if (input.empty()) {
        ::close(inFd);
        inFd = -1;
    }
    int outFd = process.out, errFd = process.err;
    while (outFd >= 0 || errFd >= 0) {
        pollfd fds[3] = {{inFd, POLLOUT, 0}, {outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
        int wait = -1;
        if (limit >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            wait = static_cast<int>(std::max<long long>(0, left.count()));
        }
        const int ready = ::poll(fds, 3, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll failed");
        }
        if (ready == 0) {
            ::kill(process.pid, SIGKILL);
            result.timedOut = true;
            limit = -1;
            continue;
        }
        if (inFd >= 0 && fds[0].revents) {
            const ssize_t n = ::write(inFd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if (n < 0 || written == input.size()) {
                ::close(inFd);
                inFd = -1;
            }
        }
        struct Stream {
            int* fd;
            short revents;
            std::string* sink;
        };
        for (auto [fd, revents, sink] : {Stream{&outFd, fds[1].revents, &result.out},
                                         Stream{&errFd, fds[2].revents, &result.err}}) {
            if (*fd < 0 || !revents) continue;
            char buffer[4096];
            const ssize_t n = ::read(*fd, buffer, sizeof buffer);
            if (n > 0) {
                sink->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(*fd);
                *fd = -1;
            }
        }
    }
    if (inFd >= 0) ::close(inFd);
    int status = 0;
    ::waitpid(process.pid, &status, 0);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

inline CliResult RunCli(const CliRun& run) { return FinishCli(StartCli(run), run.input); }

inline CliResult RunCliWithin(const CliRun& run, int seconds) {
    return FinishCli(StartCli(run), run.input, seconds);
}

// Whether the process holds a file open in `folder` that has no name there (O_TMPFILE).
inline bool OpensUnnamedFileIn(pid_t pid, const std::filesystem::path& folder) {
    std::error_code ec;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (target.rfind(folder.string() + "/#", 0) == 0) return true;
    }
    return false;
}

// True once `path` exists (a result another process puts in place); false after about 15 s.
inline bool WaitForPath(const std::filesystem::path& path) {
    std::error_code ec;
    return PollUntil([&] { return std::filesystem::exists(std::filesystem::symlink_status(path, ec)); });
}

// The signal mask in `field` of /proc/PID/status ("SigCgt": caught, "ShdPnd": pending for the
// whole process); nothing when the process or the field is not there.
inline std::optional<unsigned long long> StatusSignalMask(pid_t pid, const char* field) {
    FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (status == nullptr) return std::nullopt;
    const std::string format = std::string(field) + ": %llx";
    std::optional<unsigned long long> found;
    char line[256];
    for (unsigned long long mask = 0; !found && std::fgets(line, sizeof line, status) != nullptr;) {
        if (std::sscanf(line, format.c_str(), &mask) == 1) found = mask;
    }
    std::fclose(status);
    return found;
}

inline bool HasSignal(std::optional<unsigned long long> mask, int signal) {
    return mask && ((*mask >> (signal - 1)) & 1U) != 0;
}

// True once `signal`, sent to the process, has been taken and its handler has run: it is no
// longer pending for the process, and the main thread, the one that does not block it, sleeps
// again. Between the kernel taking a signal and the handler remembering it, a helper thread that
// looks sees no stop; on a busy machine that moment can last. False after about 15 s.
inline bool WaitForSignalHandled(pid_t pid, int signal) {
    const auto pending = [&] {
        const auto mask = StatusSignalMask(pid, "ShdPnd");
        return !mask || HasSignal(mask, signal);
    };
    const auto mainThreadSleeps = [&] {
        const std::string statPath =
            "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat";
        FILE* stat = std::fopen(statPath.c_str(), "r");
        if (stat == nullptr) return false;
        char line[1024] = {};
        const bool read = std::fgets(line, sizeof line, stat) != nullptr;
        std::fclose(stat);
        const char* end = read ? std::strrchr(line, ')') : nullptr;  // the name may hold spaces
        return end != nullptr && end[1] == ' ' && end[2] == 'S';
    };
    return PollUntil([&] { return !pending() && mainThreadSleeps(); });
}

// True once the process (sent SIGSTOP) has stopped: its main thread's state is T. A system call
// it waited in is taken up again after SIGCONT. False after about 15 s.
inline bool WaitForStopped(pid_t pid) {
    return PollUntil([&] {
        FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
        if (stat == nullptr) return false;
        char line[1024] = {};
        const bool read = std::fgets(line, sizeof line, stat) != nullptr;
        std::fclose(stat);
        const char* end = read ? std::strrchr(line, ')') : nullptr;  // the name may hold spaces
        return end != nullptr && end[1] == ' ' && end[2] == 'T';
    });
}

// A lease (F_SETLEASE) the test holds on one of its files: another process that opens the file
// in a way the lease forbids (any open against a write lease, an open for writing against a
// read lease) waits inside open() until the lease is given up. The test sees that wait begin,
// a marker rather than a guess of time, and so knows where the other process stands.
class FileLease {
public:
    FileLease(const std::filesystem::path& file, int type) : type_(type) {
        // The kernel may tell the holder with SIGIO, whose default action would end the test.
        previousSigio_ = ::signal(SIGIO, SIG_IGN);
        fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        held_ = fd_ >= 0 && ::fcntl(fd_, F_SETLEASE, type) == 0;
    }
    ~FileLease() {
        Release();
        if (fd_ >= 0) ::close(fd_);
        ::signal(SIGIO, previousSigio_);
    }
    FileLease(const FileLease&) = delete;
    FileLease& operator=(const FileLease&) = delete;

    bool Held() const { return held_; }

    // True once another process waits for the lease; false after about 15 s without that.
    bool WaitForOpener() const {
        return PollUntil([this] { return ::fcntl(fd_, F_GETLEASE) != type_; });
    }

    void Release() {
        if (held_) ::fcntl(fd_, F_SETLEASE, F_UNLCK);
        held_ = false;
    }

private:
    int type_;
    int fd_ = -1;
    bool held_ = false;
    sighandler_t previousSigio_;
};

struct TerminalResult {
    int exitCode = -1;
    std::string screen;  // what the user saw: questions, typed answers, errors
};

// Runs `program` on a pseudo-terminal of its own and types the next answer each time `prompt`
// appears on the screen. A program that stops producing output for 10 s is killed, so a missing
// answer fails the test instead of hanging it. `variables` (NAME=value) are added to its
// environment.
inline TerminalResult RunOnTerminal(const std::string& program,
                                    const std::vector<std::string>& args,
                                    const std::string& prompt,
                                    const std::vector<std::string>& answers,
                                    std::vector<std::string> variables = {}) {
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        for (std::string& variable : variables) ::putenv(variable.data());
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    TerminalResult result;
    if (pid < 0) return result;
    std::size_t answered = 0;
    for (;;) {
        pollfd fd{master, POLLIN, 0};
        if (::poll(&fd, 1, 10000) <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        char buffer[1024];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the program has exited
        result.screen.append(buffer, static_cast<std::size_t>(n));
        std::size_t asked = 0;
        for (auto at = result.screen.find(prompt); at != std::string::npos;
             at = result.screen.find(prompt, at + 1)) {
            ++asked;
        }
        while (answered < asked && answered < answers.size()) {
            const std::string line = answers[answered++] + "\n";
            if (::write(master, line.data(), line.size()) < 0) break;
        }
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

}  // namespace lockwarden::test
