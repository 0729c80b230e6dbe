/*
 * Runs one thread that sleeps until a step is armed, then ends the process if the deadline passes
 * before a Disarm, a new Arm or destruction. Those three change the shared state under the mutex
 * and then notify, so the thread sees the new state before it sleeps again. On a hang the stacks
 * come from a spawned gdb, or from /proc when gdb cannot start, fails or runs too long.
 */
#include "tests/stress/HangWatchdog.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

extern char** environ;

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Without gdb: each thread's name, state and the kernel function it waits in.
void PrintThreadsFromProc() {
  std::fprintf(stderr, "gdb could not print the stacks; the threads as /proc shows them:\n");
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string dir = std::string("/proc/self/task/") + entry->d_name;
    std::fprintf(stderr, "  thread %s %-16s waits in %s; %s\n", entry->d_name, ReadFile(dir + "/comm").c_str(),
                 ReadFile(dir + "/wchan").c_str(), ReadFile(dir + "/stat").c_str());
  }
  closedir(tasks);
}

// gdb prints on its standard output; it goes to standard error with the rest.
bool PrintStacksWithGdb() {
  const std::string pid = std::to_string(getpid());
  const char* const argv[] = {"gdb", "-p", pid.c_str(), "-batch", "-nx", "-ex", "thread apply all bt", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  // With an empty standard input, gdb cannot sit waiting for an answer.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, "gdb", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  // gdb itself may get stuck on a wedged process: give it a minute.
  for (int waited = 0; waited < 600; ++waited) {
    int status = 0;
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done < 0) return false;
    // 600 rounds of 100 ms make the minute.
    usleep(100000);
  }
  kill(child, SIGKILL);
  // Reaps the killed gdb, so that it does not stay behind as a zombie.
  waitpid(child, nullptr, 0);
  return false;
}

}  // namespace

void PrintAllThreadStacks() {
  std::fflush(stderr);
  if (!PrintStacksWithGdb()) PrintThreadsFromProc();
  std::fflush(stderr);
}

// watcher is the last member declared, so the mutex and flags exist before its thread reads them.
HangWatchdog::HangWatchdog() : watcher([this] { Watch(); }) {}

HangWatchdog::~HangWatchdog() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  changed.notify_all();
  watcher.join();
}

void HangWatchdog::Arm(std::string newStep, std::chrono::seconds limit) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    step = std::move(newStep);
    deadline = std::chrono::steady_clock::now() + limit;
    armed = true;
  }
  changed.notify_all();
}

void HangWatchdog::Disarm() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    armed = false;
  }
  changed.notify_all();
}

void HangWatchdog::Watch() {
  std::unique_lock<std::mutex> lock(mutex);
  while (!stopping) {
    if (!armed) {
      changed.wait(lock);
      continue;
    }
    // A timeout alone is not enough: Arm may have moved the deadline while this thread waited to
    // retake the lock, so the flags and the clock are read again.
    if (changed.wait_until(lock, deadline) == std::cv_status::timeout && armed && !stopping &&
        std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(stderr, "HANG: %s did not finish in time; the stacks of every thread follow\n", step.c_str());
      // The mutex stays locked until the exit, so a step that finishes late blocks in Disarm.
      PrintAllThreadStacks();
      std::fprintf(stderr, "HANG: %s did not finish in time\n", step.c_str());
      std::fflush(stderr);
      // _Exit skips destructors and exit handlers, which could block on the hung threads.
      std::_Exit(1);
    }
  }
}
