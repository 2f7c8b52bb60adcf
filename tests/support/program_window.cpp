/*
 * Drives the program's dialog and reads its event log back from m_LogList, a line at a time. A
 * line is matched either exactly or by the version prefix. Every wait polls its condition through
 * PumpUntil with the window's bound.
 */
#include "program_window.h"

#include "programming/transfer.h"

namespace korrin::testing {

namespace {

constexpr const char* kVersionLine = "Current Firmware Version: ";
constexpr const char* kFailedLine = "Update firmware failed";
constexpr const char* kRemovedLine = "The device has been removed.";

}  // namespace

bool ProgramWindow::Open(Polling polling) {
  dialog_ = std::make_unique<CKorrin_HIDDlg>();
  if (!dialog_->Create()) return false;
  // Create has already started the scan timer, so it is killed afterwards, and only Tick scans.
  if (polling == Polling::kOff) dialog_->KillTimer(ID_SCAN_TIMER);
  return true;
}

void ProgramWindow::Close() {
  if (!dialog_) return;
  dialog_->DestroyWindow();
  dialog_.reset();
}

void ProgramWindow::UseImage(const std::string& path) {
  dialog_->m_strImagePath = path;
  (void)dialog_->UpdateData(FALSE);
  SetTransferImagePath(path);
}

void ProgramWindow::Tick(UINT_PTR id) { dialog_->SendMessage(WM_TIMER, id, 0); }

std::vector<std::string> ProgramWindow::LogSince(std::size_t from) const {
  std::vector<std::string> lines;
  // A from at or past the log's end gives an empty list.
  for (int i = static_cast<int>(from); i < dialog_->m_LogList.GetCount(); ++i)
    lines.push_back(dialog_->m_LogList.GetText(i));
  return lines;
}

std::size_t ProgramWindow::LogSize() const { return static_cast<std::size_t>(dialog_->m_LogList.GetCount()); }

int ProgramWindow::LogCount(const std::string& line) const {
  int n = 0;
  // Counts exact matches only; each equal line adds 1.
  for (const std::string& l : Log()) n += l == line;
  return n;
}

bool ProgramWindow::EndsUpdate(const std::string& line) {
  // The failure line must match whole, while a version line matches by its prefix, whatever
  // version follows it, for example "Current Firmware Version: 1.2".
  return line == kFailedLine || line.rfind(kVersionLine, 0) == 0;
}

bool ProgramWindow::UpdateEndedSince(std::size_t from) const {
  for (const std::string& line : LogSince(from))
    if (EndsUpdate(line)) return true;
  return false;
}

bool ProgramWindow::RemovedSince(std::size_t from) const {
  for (const std::string& line : LogSince(from))
    if (line == kRemovedLine) return true;
  return false;
}

bool ProgramWindow::WorkerEnded() { return !g_pProgramThread || g_pProgramThread->Finished(); }

bool ProgramWindow::WaitForLine(const std::string& line, int occurrences) const {
  return WaitUntil([&] { return LogCount(line) >= occurrences; });
}

bool ProgramWindow::WaitForCompletion(int occurrences) const {
  // Counts version lines over the whole log, not from a given line, so occurrences counts every
  // completion logged since the window opened.
  return WaitUntil([&] {
    int n = 0;
    for (const std::string& line : Log()) n += line.rfind(kVersionLine, 0) == 0;
    return n >= occurrences;
  });
}

bool ProgramWindow::WaitForUpdateEnd(std::size_t from) const {
  return WaitUntil([&] { return UpdateEndedSince(from); });
}

bool ProgramWindow::WaitForRemoval() const {
  // Both must hold: the device being detached with its worker still running does not end the wait.
  return WaitUntil([] { return !g_bAttached && WorkerEnded(); });
}

}  // namespace korrin::testing
