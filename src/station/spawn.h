// The station's one dependency on the operating system's processes:
// starting a console with its standard output and standard error on pipes,
// reading them line by line, asking it to end, and learning how it ended.
// The POSIX variant is spawn_posix.cpp (posix_spawn and pipes); a Win32
// variant (CreateProcessW with pipes) sits beside it at this seam.
//
// Error convention: Spawn returns null and fills `error` with the system's
// reason when the program cannot be started. Everything else cannot fail.
// Threads: each child has one reader thread of its own; the callbacks run
// on it (a line at a time, in order, the end last), so they must hand their
// work to the station's thread. Stop, Kill and the destructor are for the
// station's thread; the destructor waits for the reader.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korrin::station {

// How a child ended.
struct ExitStatus {
  bool exited = true;  // false: ended by a signal (or, on Windows, terminated)
  int code = 0;        // the exit status, or the signal's number
  bool operator==(const ExitStatus&) const = default;
};
// "status 3", "killed by signal 9 (Killed)".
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
  // Asks the child to end as an operator's Ctrl+C or a service stop would.
  virtual void Stop() = 0;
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
