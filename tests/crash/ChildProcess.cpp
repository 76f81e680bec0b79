/*
 * Starts a program with posix_spawn, waits for it to end and hands back the raw wait status, which
 * DescribeStatus words in German. Failures to start or to wait throw std::system_error, while the
 * way the child ended is told only by the status.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace zam::test {

namespace {

// The pointers lead into the strings' own buffers, so `strings` must outlive them and stay
// unchanged; the closing null ends the list for posix_spawn.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

void Check(int error, const char* what) {
    if (error != 0)
        throw std::system_error(error, std::generic_category(), what);
}

} // namespace

int RunProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment,
               const std::filesystem::path& output) {
    std::vector<std::string> args = arguments;
    std::vector<std::string> environment = extraEnvironment;
    // Inherited entries follow the extra ones, so a lookup that takes the first match finds the
    // extra value.
    for (char** e = environ; *e; ++e)
        environment.emplace_back(*e);
    posix_spawn_file_actions_t actions;
    Check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // Must follow the opening of stdout, as the actions run in order; with one shared file offset,
    // errors and output do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t child = 0;
    const int error = posix_spawn(&child, args.front().c_str(), &actions, nullptr, Pointers(args).data(),
                                  Pointers(environment).data());
    // Freed before the check, which may throw.
    posix_spawn_file_actions_destroy(&actions);
    Check(error, args.front().c_str());
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "waitpid");
    return status;
}

std::string DescribeStatus(int status) {
    if (WIFEXITED(status))
        return "beendet mit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "durch Signal " + std::to_string(WTERMSIG(status)) + " beendet";
    return "Status " + std::to_string(status);
}

} // namespace zam::test
