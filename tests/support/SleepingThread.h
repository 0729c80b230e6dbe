// Linux: whether a thread of this process sleeps in the kernel, for a test
// that needs "thread B now waits inside X" where X offers no hook of its own.
// B says which thread it is and that it is about to enter X; once it sleeps,
// it waits inside X or on the way there. A test built on this holds either
// way: what it asserts must not depend on which of the two it was, only its
// power to show a fault does.
#pragma once

#if defined(__linux__)

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace testing_support {

inline pid_t CurrentThreadTid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// State S ("sleeping", interruptible) in /proc/self/task/<tid>/stat: blocked
// on a futex, a condition or a join, not running nor ready to run.
inline bool Sleeping(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::stringstream text;
  text << stat.rdbuf();
  const std::string line = text.str();
  // The name in parentheses may hold spaces and parentheses: the state
  // follows the last ')'.
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

}  // namespace testing_support

#endif
