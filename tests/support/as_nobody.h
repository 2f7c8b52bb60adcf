// Linux tests that run as root and need to see what an operator without the
// udev rule sees: a piece of the test run in a child process with the
// rights of nobody.
//
// Error convention: the child's text comes back whatever happens to it; a
// child that could not drop root's rights answers "could not drop
// privileges". Call it from the test's own thread: it forks.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace korrin::testing {

// Runs `body` in a child that has given up root for nobody (uid and gid
// 65534, no supplementary groups), and returns the text it returned.
inline std::string RunAsNobody(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    std::string text = "could not drop privileges";
    if (setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0)
      text = body();
    [[maybe_unused]] auto written = write(fds[1], text.data(), text.size());
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buffer[1024];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(fds[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return text;
}

}  // namespace korrin::testing
