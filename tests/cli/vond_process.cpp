// Child processes for the tool's tests: fork, redirect, exec, wait.
#include "tests/cli/vond_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "tests/support/test_files.h"

#ifndef VOND_BIN
#error "VOND_BIN names the binary under test"
#endif

namespace vond::test {

namespace {

std::string shell_quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

const char* vond_binary() { return VOND_BIN; }

// Standard input and output are pipes, as in a shell's pipeline: the input
// is fed by a thread of its own while the output is read here, so neither
// side can stall the other.  Standard error goes to a file.
Ran run_process(const Spawn& spawn) {
    TempDir io;
    const std::string err = io / "err";
    std::vector<char*> argv;
    for (const std::string& a : spawn.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int in_pipe[2], out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    signal(SIGPIPE, SIG_IGN);   // a child that stops reading early ends the feed, not the test

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int fd_err = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd_err < 0 || dup2(in_pipe[0], 0) < 0 || dup2(out_pipe[1], 1) < 0 || dup2(fd_err, 2) < 0 ||
            chdir(spawn.cwd.c_str()) != 0)
            _exit(127);
        signal(SIGPIPE, SIG_DFL);
        // The tool keeps an interrupt its starter ignores (a shell's `&` does):
        // the child starts with the default, however the tests were started.
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const std::string& name : spawn.unset_env) unsetenv(name.c_str());
        for (const std::string& kv : spawn.set_env) putenv(const_cast<char*>(kv.c_str()));
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    std::thread feed([&] {
        std::size_t at = 0;
        while (at < spawn.input.size()) {
            const ssize_t w = write(in_pipe[1], spawn.input.data() + at, spawn.input.size() - at);
            if (w <= 0) break;
            at += static_cast<std::size_t>(w);
        }
        close(in_pipe[1]);
    });
    Ran r;
    char buf[65536];
    for (ssize_t got; (got = read(out_pipe[0], buf, sizeof buf)) != 0;) {
        if (got > 0) r.out.append(buf, static_cast<std::size_t>(got));
        else if (errno != EINTR) break;
    }
    close(out_pipe[0]);
    feed.join();
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {}
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.err = read_text(err);
    return r;
}

pid_t start_process(const Spawn& spawn) {
    std::vector<char*> argv;
    for (const std::string& a : spawn.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 || chdir(spawn.cwd.c_str()) != 0)
            _exit(127);
        // The tool keeps an interrupt its starter ignores (a shell's `&` does):
        // the child starts with the default, however the tests were started.
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const std::string& name : spawn.unset_env) unsetenv(name.c_str());
        for (const std::string& kv : spawn.set_env) putenv(const_cast<char*>(kv.c_str()));
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

int wait_process(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;      // no such child: no status to give
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Spawn vond_spawn(const std::string& cwd, const std::vector<std::string>& args,
                 const std::vector<std::string>& set_env) {
    Spawn s;
    s.argv.push_back(VOND_BIN);
    s.argv.insert(s.argv.end(), args.begin(), args.end());
    s.cwd = cwd;
    s.set_env = {"TZ=UTC"};
    s.set_env.insert(s.set_env.end(), set_env.begin(), set_env.end());
    s.unset_env = {"NO_COLOR"};
    return s;
}

Ran vond(const std::string& cwd, const std::vector<std::string>& args, const std::string& input,
         const std::vector<std::string>& set_env) {
    Spawn s = vond_spawn(cwd, args, set_env);
    s.input = input;
    return run_process(s);
}

Ran vond_on_terminal(const std::string& cwd, const std::vector<std::string>& args,
                     const std::vector<std::string>& set_env) {
    std::string line = shell_quoted(VOND_BIN);
    for (const std::string& a : args) {
        line += ' ';
        line += shell_quoted(a);
    }
    Spawn s;
    s.argv = {"script", "-qec", line, "/dev/null"};
    s.cwd = cwd;
    s.set_env = {"TERM=xterm", "TZ=UTC"};     // the caller's come after, and win
    s.set_env.insert(s.set_env.end(), set_env.begin(), set_env.end());
    s.unset_env = {"NO_COLOR"};
    return run_process(s);
}

}  // namespace vond::test
