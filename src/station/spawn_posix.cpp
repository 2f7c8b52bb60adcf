/*
 * Starts a console with posix_spawnp, with its standard input on /dev/null and its standard output
 * and error on two pipes. The pipes' read ends go to a PosixChild, whose one reader thread polls
 * both pipes, splits what arrives into lines and calls the ChildOutput callbacks. Once both pipes
 * are closed, the thread reaps the child with waitpid, marks it reaped under the mutex, and
 * reports the exit status last. Stop and Kill signal only a child not yet reaped. The destructor
 * joins the reader, which ends only after waitpid.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "station/spawn.h"

extern char** environ;

namespace korrin::station {

std::string Describe(const ExitStatus& status) {
  if (status.exited) return "status " + std::to_string(status.code);
  const char* name = strsignal(status.code);
  // When strsignal gives no name, the parenthesis is left out.
  return "killed by signal " + std::to_string(status.code) + (name ? std::string(" (") + name + ")" : "");
}

namespace {

class PosixChild final : public Child {
 public:
  PosixChild(pid_t pid, int out, int err, ChildOutput output) : pid_(pid) {
    // The thread is started in the body, after pid_, mutex_ and reaped_ exist, and it captures
    // `this`; the destructor's join keeps the object alive as long as the thread runs.
    reader_ = std::thread([this, out, err, output = std::move(output)] { Read(out, err, output); });
  }
  ~PosixChild() override {
    if (reader_.joinable()) reader_.join();
  }
  // The result of kill is not checked, so Stop reports true in every case.
  bool Stop() override {
    Signal(SIGTERM);
    return true;
  }
  void Kill() override { Signal(SIGKILL); }

 private:
  void Signal(int number) {
    // Once reaped the number may belong to another process by now.
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked under the mutex, so the reader cannot reap between the check and the kill.
    if (!reaped_) ::kill(pid_, number);
  }

  void Read(int out, int err, const ChildOutput& output) {
    struct Pipe {
      int fd;
      std::string pending;
      // Points into `output`, which the thread's lambda holds for as long as Read runs.
      const std::function<void(std::string)>* deliver;
    } pipes[2] = {{out, {}, &output.stdoutLine}, {err, {}, &output.stderrLine}};
    int open = 2;
    while (open > 0) {
      pollfd fds[2];
      // A closed pipe keeps fd -1, which poll skips with revents 0, so the loop goes on while the
      // other pipe is still open.
      for (int i = 0; i < 2; ++i) fds[i] = {pipes[i].fd, POLLIN, 0};
      // Waits with no timeout. Other poll errors leave the loop, which still closes the pipes and
      // reaps the child.
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        if (pipes[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        // One read per ready pipe per round, so neither pipe can hold up the other. A hang-up
        // shows here as 0.
        const ssize_t got = ::read(pipes[i].fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          // A last line without its newline is still a line.
          if (!pipes[i].pending.empty() && *pipes[i].deliver) (*pipes[i].deliver)(std::move(pipes[i].pending));
          ::close(pipes[i].fd);
          pipes[i].fd = -1;
          --open;
          continue;
        }
        std::string& pending = pipes[i].pending;
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t start = 0;
        // Example: pending "ab\ncd" delivers "ab" and leaves start at 3. The erase then keeps "cd"
        // for the next read.
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
          if (*pipes[i].deliver) (*pipes[i].deliver)(pending.substr(start, end - start));
        pending.erase(0, start);
      }
    }
    for (auto& pipe : pipes)
      if (pipe.fd >= 0) ::close(pipe.fd);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // From here on Signal does nothing, since the process number may be given to another
      // process.
      reaped_ = true;
    }
    // No WUNTRACED was asked for, so a status is either an exit or a signal.
    ExitStatus how = WIFEXITED(status) ? ExitStatus{true, WEXITSTATUS(status)} : ExitStatus{false, WTERMSIG(status)};
    if (output.ended) output.ended(how);
  }

  pid_t pid_;
  std::mutex mutex_;
  bool reaped_ = false;
  std::thread reader_;
};

}  // namespace

std::unique_ptr<Child> Spawn(const std::vector<std::string>& argv, ChildOutput output, std::string* error) {
  int out[2], err[2];
  // O_CLOEXEC keeps these pipes out of other programs started meanwhile. The dup2 actions give the
  // child fds 1 and 2 without the flag.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    if (error) *error = std::strerror(errno);
    return nullptr;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    if (error) *error = std::strerror(errno);
    ::close(out[0]);
    ::close(out[1]);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // The station blocks nothing, but a console must start with the default
  // stop signals whatever the station's own parent left it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, stops;
  sigemptyset(&none);
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGPIPE);
  // The empty mask unblocks every signal. Resetting SIGPIPE matters because OnStopRequest sets it
  // to ignored, and an ignored signal would pass to the child.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &stops);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> args;
  // posix_spawnp takes char* const[], hence the cast. argv's strings must outlive this call.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out[1]);
  ::close(err[1]);
  if (failed != 0) {
    if (error) *error = std::strerror(failed);
    ::close(out[0]);
    ::close(err[0]);
    return nullptr;
  }
  return std::make_unique<PosixChild>(pid, out[0], err[0], std::move(output));
}

namespace {
void (*stopCallback)() = nullptr;
// SIGINT and SIGTERM both come here; the handler only forwards.
void OnSignal(int) {
  if (stopCallback) stopCallback();
}
}  // namespace

void OnStopRequest(void (*stop)()) {
  stopCallback = stop;
  // sa_flags stays 0, so there is no SA_RESTART: interrupted calls return EINTR, which the poll,
  // read and waitpid loops retry.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A reader of the screen that goes away must not end the station and
  // with it every console in the middle of a transfer.
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace korrin::station
