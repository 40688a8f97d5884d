#pragma once
// A program of the build run as its own process, for what only a process shows:
// its exit status or the signal that ended it, its standard descriptors, what
// reaches them. Each of stdin, stdout and stderr is a pipe to the test, closed,
// or a file.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace testsupport {

struct Stream {
    enum Kind { Pipe, Closed, File } kind = Pipe;
    std::string path; // File: opened for writing (stdin: for reading)
};

class ChildProcess {
public:
    ChildProcess(const std::string &program, const std::vector<std::string> &arguments,
                 std::array<Stream, 3> streams = {})
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        std::array<int, 3> childEnds{-1, -1, -1};
        for (int fd = 0; fd < 3; ++fd)
            prepare(fd, streams[static_cast<std::size_t>(fd)], actions, childEnds);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // Whatever the test runner ignores or blocks, the program starts as from a shell.
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const std::string &a : arguments)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        for (int end : childEnds)
            if (end >= 0)
                ::close(end);
        if (spawned != 0)
            pid_ = -1;
    }
    ~ChildProcess()
    {
        for (int &fd : parentEnds_)
            closeEnd(fd);
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Reads the child's stdout (1) or stderr (2) until `text` has arrived; false
    // when the stream ends or the time runs out first. Everything read is kept.
    bool readUntil(int fd, const std::string &text, std::chrono::seconds limit = std::chrono::seconds(60))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::string &into = read_[static_cast<std::size_t>(fd)];
        while (into.find(text) == std::string::npos) {
            const bool ended = !readSome(fd, 100) && parentEnds_[static_cast<std::size_t>(fd)] < 0;
            if (ended || std::chrono::steady_clock::now() >= deadline)
                return into.find(text) != std::string::npos;
        }
        return true;
    }

    void closeStream(int fd) { closeEnd(parentEnds_[static_cast<std::size_t>(fd)]); }

    // Waits for the end, reading the pipes meanwhile so the child never blocks on them.
    int wait()
    {
        for (;;) {
            int status = 0;
            const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
            if (ended == pid_) {
                waited_ = true;
                for (int fd = 1; fd < 3; ++fd)
                    while (readSome(fd, 0)) {
                    }
                return status;
            }
            if (!readSome(1, 10) && !readSome(2, 10))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // True once the child has ended (its wait status in waitStatus); reads what
    // the pipes hold meanwhile.
    bool ended(int &waitStatus)
    {
        for (int fd = 1; fd < 3; ++fd)
            while (readSome(fd, 0)) {
            }
        if (::waitpid(pid_, &waitStatus, WNOHANG) != pid_)
            return false;
        waited_ = true;
        for (int fd = 1; fd < 3; ++fd)
            while (readSome(fd, 0)) {
            }
        return true;
    }

    // Exits and not killed by a signal: its exit status; otherwise -1.
    static int exitStatus(int waitStatus) { return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1; }

    const std::string &out() const { return read_[1]; }
    const std::string &err() const { return read_[2]; }

private:
    void prepare(int fd, const Stream &stream, posix_spawn_file_actions_t &actions, std::array<int, 3> &childEnds)
    {
        const auto k = static_cast<std::size_t>(fd);
        if (stream.kind == Stream::Closed) {
            posix_spawn_file_actions_addclose(&actions, fd);
        } else if (stream.kind == Stream::File) {
            posix_spawn_file_actions_addopen(&actions, fd, stream.path.c_str(),
                                             fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC, 0600);
        } else {
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0)
                return;
            const int childEnd = fd == 0 ? ends[0] : ends[1];
            parentEnds_[k] = fd == 0 ? ends[1] : ends[0];
            childEnds[k] = childEnd;
            posix_spawn_file_actions_adddup2(&actions, childEnd, fd);
        }
    }

    // False at the end of the stream, or when nothing came within timeoutMs.
    bool readSome(int fd, int timeoutMs)
    {
        int &end = parentEnds_[static_cast<std::size_t>(fd)];
        if (end < 0)
            return false;
        pollfd p{end, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        char buffer[4096];
        const ssize_t got = ::read(end, buffer, sizeof buffer);
        if (got <= 0) {
            closeEnd(end);
            return false;
        }
        read_[static_cast<std::size_t>(fd)].append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    static void closeEnd(int &fd)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    pid_t pid_ = -1;
    bool waited_ = false;
    std::array<int, 3> parentEnds_{-1, -1, -1};
    std::array<std::string, 3> read_;
};

// Where each of the descriptors 0 to 2 leads, for those that exist.
inline std::map<int, std::string> standardDescriptors(pid_t pid)
{
    std::map<int, std::string> targets;
    for (int fd = 0; fd < 3; ++fd) {
        std::error_code absent;
        const auto target =
            std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), absent);
        if (!absent)
            targets[fd] = target.string();
    }
    return targets;
}

// Qt's event descriptor is open: the program is past its start, in main.
inline bool eventLoopReady(pid_t pid)
{
    std::error_code gone;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", gone)) {
        std::error_code closed;
        if (std::filesystem::read_symlink(entry.path(), closed).string().starts_with("anon_inode:"))
            return true;
    }
    return false;
}

// Watches the child to its end: each standard descriptor that was closed at its
// start must lead to the null device whenever the program runs with its own
// descriptors open. Returns those that led elsewhere; seenRunning tells whether
// the program was seen running at all.
inline std::map<int, std::string> closedDescriptorsTakenOver(ChildProcess &child,
                                                            const std::array<Stream, 3> &streams,
                                                            int &waitStatus, bool &seenRunning)
{
    std::map<int, std::string> wrong;
    seenRunning = false;
    while (!child.ended(waitStatus)) {
        if (eventLoopReady(child.pid())) {
            seenRunning = true;
            for (const auto &[fd, target] : standardDescriptors(child.pid()))
                if (streams[static_cast<std::size_t>(fd)].kind == Stream::Closed && target != "/dev/null")
                    wrong[fd] = target;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return wrong;
}

} // namespace testsupport
