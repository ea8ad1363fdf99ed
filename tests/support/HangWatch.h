#pragma once
// Ends a hung step fast and says where it hung, in place of the test runner's timeout: while a
// watch lives, a thread of its own waits for it; when the step has not finished in time it prints
// the stack of every thread of the process (gdb attached to it; without gdb, each thread's name
// and kernel wait) and ends the process with a failure.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

extern char **environ;

namespace tbv::test {

class HangWatch {
public:
    HangWatch(std::string step, std::chrono::seconds limit) : m_step(std::move(step))
    {
        m_thread = std::thread([this, limit] {
            std::unique_lock lock(m_mutex);
            if (m_cond.wait_for(lock, limit, [this] { return m_done; }))
                return;
            std::fprintf(stderr, "\n[  HANG    ] %s did not finish within %lld s. Every thread's stack:\n",
                         m_step.c_str(), static_cast<long long>(limit.count()));
            std::fflush(stderr);
            printAllStacks();
            std::fprintf(stderr, "[  FAILED  ] %s hung\n", m_step.c_str());
            std::fflush(stderr);
            std::_Exit(1);
        });
    }
    ~HangWatch()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_cond.notify_all();
        m_thread.join();
    }
    HangWatch(const HangWatch &) = delete;
    HangWatch &operator=(const HangWatch &) = delete;

    static void printAllStacks()
    {
        const std::string pid = std::to_string(getpid());
        // gdb's output goes to this process's standard error.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
        const char *argv[] = {"gdb", "-batch", "-nx", "-p", pid.c_str(), "-ex", "thread apply all bt", nullptr};
        pid_t child = 0;
        int status = 1;
        if (posix_spawnp(&child, "gdb", &actions, nullptr, const_cast<char **>(argv), environ) == 0)
            waitpid(child, &status, 0);
        posix_spawn_file_actions_destroy(&actions);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            return;
        std::error_code ec;
        for (const auto &task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
            auto read = [&](const char *name) {
                std::ifstream in(task.path() / name);
                std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                while (!text.empty() && text.back() == '\n')
                    text.pop_back();
                return text;
            };
            std::fprintf(stderr, "thread %s (%s) waits in %s\n%s\n", task.path().filename().c_str(),
                         read("comm").c_str(), read("wchan").c_str(), read("stack").c_str());
        }
    }

private:
    std::string m_step;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_done = false;
    std::thread m_thread;
};

} // namespace tbv::test
