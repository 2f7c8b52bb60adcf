// What the station needs of its system besides the consoles' processes
// (spawn.h): the record file, the screen's terminal, where the console
// program is, which ports have a device, and the words for the time. One
// variant per system: host_posix.cpp and host_win32.cpp; host.cpp is
// what they share.
//
// Error convention: RecordFile::Open returns null and fills `error`, Append
// returns false and fills `error`; the others cannot fail (they answer with
// what they can tell). Threads: the station's thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace korrin::station {

// A file only ever appended to: opened without truncating, created when
// missing, each line written with one call and nothing kept in a buffer,
// so that a killed station loses no line it has taken and several writers'
// lines never interleave.
class RecordFile {
 public:
  static std::unique_ptr<RecordFile> Open(const std::string& path, std::string* error);
  virtual ~RecordFile() = default;
  // `line` with its newline added.
  virtual bool Append(const std::string& line, std::string* error) = 0;
};

// Standard output as the screen: a block of lines redrawn in place where
// it is a terminal (with escapes) or a Windows console (through the
// console's own calls, which every Windows console and Wine's take alike);
// anything else (a pipe, a file, the journal) gets plain lines, drawn by
// the station itself.
class Terminal {
 public:
  Terminal();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool InPlace() const { return inPlace_; }
  // Replaces the block drawn last, if any, by `lines`, each cut to the
  // window's width so that none wraps. Standard output is flushed first.
  void Draw(const std::vector<std::string>& lines);
  // Takes the block away; what is printed next stands where it stood.
  void Clear();

 private:
  std::size_t Columns() const;
  bool inPlace_ = false;
  std::size_t drawn_ = 0;  // rows of the block on the screen now
  int top_ = 0;            // on a Windows console: the block's first row
};

// The console program beside this one, else its name for a PATH search.
std::string DefaultConsole();

// Ports on which a device of vendor 0x16D0 is present. The full look costs
// far more than a glance at the list of HID interfaces, so it is taken only
// when that list gains a member.
class PortDiscovery {
 public:
  // `console`: the console program, for systems where it is the one that
  // names ports (`--list --json`).
  explicit PortDiscovery(std::string console);
  // The ports present now when an interface has appeared since the last
  // call (the first call always looks); empty otherwise.
  std::vector<std::string> Look();

 private:
  // The system's own names of the HID interfaces there are now.
  static std::set<std::string> InterfacesNow();
  std::vector<std::string> PortsNow() const;
  std::string console_;
  bool looked_ = false;
  std::set<std::string> interfaces_;
};

// "2026-12-12T19:20:31.412Z": now, in UTC, to the millisecond.
std::string UtcNowRfc3339();
// "2026-12-12 21:00:00": now, in local time, as the operator reads it.
std::string LocalNow();

}  // namespace korrin::station
