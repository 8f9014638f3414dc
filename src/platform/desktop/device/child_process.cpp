/*
 * Starts a helper program and leaves a detached thread to feed its standard input and collect its
 * exit. StartReapedProcess prepares the arguments and the input, spawns the program and reports a
 * failed start to the caller; after a successful start the thread alone owns the pipe's write end
 * and the duty to wait for the child.
 */
#include "platform/desktop/device/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;  // NOLINT(readability-redundant-declaration): posix_spawn takes it

namespace sheetlens {

namespace {

// One write may take fewer bytes than offered, so the view shrinks until it is empty: if 4 of 10
// bytes are taken, the next round offers the remaining 6. An interrupted call is repeated with the
// same bytes.
void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;  // the program stopped reading; what it got is what it gets
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

Result<pid_t> StartReapedProcess(const std::vector<std::string>& argv, std::string_view input) {
    if (argv.empty() || argv.front().empty()) {
        return Error{"no program to start"};
    }
    // posix_spawnp wants pointers to mutable characters, so the arguments are copied. The pointers
    // refer into these strings, which must stay unchanged until the spawn returns.
    std::vector<std::string> owned(argv);
    std::vector<char*> pointers;
    for (std::string& argument : owned) {
        pointers.push_back(argument.data());
    }
    // The argument array has no length; the null pointer marks its end.
    pointers.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!input.empty()) {
        // Close-on-exec keeps the write end out of the child. Otherwise the child would itself
        // hold its input open and never see the end of it.
        if (pipe2(pipeFds, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return Error{std::string("cannot start ") + argv.front() + ": " + std::strerror(errno)};
        }
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    pid_t child = 0;
    // The error number is the return value, not errno, hence strerror(failed) below.
    const int failed =
        posix_spawnp(&child, owned.front().c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (pipeFds[0] >= 0) {
        // The parent does not read. Keeping this end open could leave the writer blocked on a full
        // pipe after the program has ended.
        close(pipeFds[0]);
    }
    if (failed != 0) {
        if (pipeFds[1] >= 0) {
            close(pipeFds[1]);
        }
        return Error{std::string("cannot start ") + argv.front() + ": " + std::strerror(failed)};
    }
    // The writer and the waiter run apart from the caller: a program that reads slowly, or never ends,
    // costs a sleeping thread, not the main loop.
    std::thread([child, writeFd = pipeFds[1], text = std::string(input)] {
        if (writeFd >= 0) {
            WriteAll(writeFd, text);
            // Closing the write end is what gives the program its end of input, so it must come
            // before the wait: a program that reads to the end would otherwise never exit.
            close(writeFd);
        }
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    // Success means the program was started, not that it did its work: the exit status is dropped,
    // and the child may already have been reaped by now.
    return child;
}

}  // namespace sheetlens
