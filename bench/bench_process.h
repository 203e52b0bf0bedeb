// What the benchmarks share: children started with their output (and
// input) on pipes, the time, and where the programs they run live.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace korva::bench {

inline double now_s() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct Child {
    pid_t pid = -1;
    int out = -1;  // its standard output
    int in = -1;   // its standard input, when piped
};

inline Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   bool pipe_input) {
    int out_pipe[2];
    int in_pipe[2] = {-1, -1};
    if (pipe(out_pipe) != 0 || (pipe_input && pipe(in_pipe) != 0)) {
        std::perror("pipe");
        std::exit(1);
    }
    Child c;
    c.pid = fork();
    if (c.pid < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (c.pid == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        close(out_pipe[0]);
        close(out_pipe[1]);
        if (pipe_input) {
            dup2(in_pipe[0], STDIN_FILENO);
            close(in_pipe[0]);
            close(in_pipe[1]);
        } else {
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, STDIN_FILENO);
        }
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        std::perror(args[0]);
        _exit(127);
    }
    close(out_pipe[1]);
    c.out = out_pipe[0];
    if (pipe_input) {
        close(in_pipe[0]);
        c.in = in_pipe[1];
    }
    return c;
}

// The folder of the running program: the others are built beside it.
inline std::string self_dir() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? "." : exe.parent_path().string();
}

}  // namespace korva::bench
