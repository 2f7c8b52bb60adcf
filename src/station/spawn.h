// The station's one dependency on the operating system's processes:
// starting a console with its standard output and standard error on pipes,
// reading them line by line, asking it to end, and learning how it ended.
// The POSIX variant is spawn_posix.cpp (posix_spawn, pipes, SIGTERM); the
// Win32 one is spawn_win32.cpp (CreateProcessW, pipes, each child a process
// group of its own so that Ctrl+Break reaches it alone).
//
// Error convention: Spawn returns null and fills `error` with the system's
// reason when the program cannot be started; Stop is false when the child
// could not be asked and was ended at once instead. Nothing else fails.
// Threads: each child has reader threads of its own (on POSIX one for both
// pipes, on Windows one per pipe); the callbacks run on them (each pipe's
// lines in order, the end last, after every line of both), so they must
// hand their work to the station's thread. Stop, Kill and the destructor
// are for the station's thread; the destructor waits for the readers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korrin::station {

// How a child ended.
struct ExitStatus {
  bool exited = true;  // false: ended by a signal (on Windows: by Kill)
  // The exit status, or the signal's number. On Windows the process's exit
  // code, which for a crash is an NTSTATUS such as 0xC0000005 (negative here).
  int code = 0;
  bool operator==(const ExitStatus&) const = default;
};
// "status 3", "killed by signal 9 (Killed)"; on Windows "status 3",
// "status 0xC0000005", "ended by the station (status 1)".
std::string Describe(const ExitStatus& status);

struct ChildOutput {
  std::function<void(std::string line)> stdoutLine;  // without its newline
  std::function<void(std::string line)> stderrLine;
  // Once both pipes are at their end and the child has been waited for.
  std::function<void(ExitStatus status)> ended;
};

class Child {
 public:
  virtual ~Child() = default;
  // Asks the child to end as an operator's Ctrl+C or a service stop would:
  // SIGTERM; on Windows Ctrl+Break to its process group, which needs a
  // console shared with it. Where that cannot be delivered the child is
  // ended at once, and Stop says so with false.
  [[nodiscard]] virtual bool Stop() = 0;
  // Ends it at once.
  virtual void Kill() = 0;
};

// Starts `argv[0]` (a path, or a name looked up in PATH) with `argv`.
std::unique_ptr<Child> Spawn(const std::vector<std::string>& argv, ChildOutput output, std::string* error);

// Calls `stop` (from a thread of its own or a signal context: it must only
// set an atomic flag) when the operator or the service manager asks the
// station to end: SIGINT and SIGTERM here, Ctrl+C and Ctrl+Break on Windows.
void OnStopRequest(void (*stop)());

}  // namespace korrin::station
