#pragma once

// A bench that measures its own program in a child process: the child runs
// `SELF --serve ARGS...`, prints "ready" once it is up, and ends when its
// standard input closes.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace quorvex::benchmarks {

struct ServingChild {
    pid_t pid = -1;
    int input = -1;
    ~ServingChild()
    {
        if (input >= 0)
            ::close(input);
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
    }
};

// The child once it has said "ready"; nullptr when it could not start.
inline std::unique_ptr<ServingChild> start_serving_child(const char* self, std::vector<std::string> args)
{
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0)
        return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    args.insert(args.begin(), {self, "--serve"});
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    auto child = std::make_unique<ServingChild>();
    const int rc = ::posix_spawn(&child->pid, self, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    child->input = in[1];
    if (rc != 0) {
        child->pid = -1;
        ::close(out[0]);
        return nullptr;
    }
    char ready[6] = {};
    const bool up = ::read(out[0], ready, 5) == 5 && std::string(ready) == "ready";
    ::close(out[0]);
    return up ? std::move(child) : nullptr;
}

}  // namespace quorvex::benchmarks
