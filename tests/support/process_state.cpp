/*
 * Puts the program's globals and everything installed for the process back to their start-up
 * values.
 */
#include "process_state.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/hid/hid.h"
#include "platform/window/window.h"
#include "protocol/hid_comm.h"
#include "ui/korrin_hid_dlg.h"

namespace korrin::testing {

void ResetProgramState() {
  // First, so that no worker writes through g_Comm while it is reset.
  g_pProgramThread.reset();
  g_bAttached = false;
  g_bUpdateDone = false;
  g_hDevice = 0;
  g_nDeviceIndex = 0;
  g_strDevicePath.clear();
  g_strStatus.clear();
  std::fill(std::begin(g_HidGuid), std::end(g_HidGuid), std::uint8_t{0});
  g_Comm.m_hDevice = 0;
  g_Comm.m_strBootloaderVersion.clear();
  g_Comm.m_strFirmwareVersion.clear();
  g_Comm.m_strFilePath.clear();
  std::fill(std::begin(g_Comm.m_InReport), std::end(g_Comm.m_InReport), std::uint8_t{0});
}

void ResetInstalled() {
  // Clearing the main window and the view together with the hooks leaves no earlier window or
  // answer for the next test.
  window::SetView(nullptr);
  window::SetModalHook(nullptr);
  window::SetMessageBoxHook(nullptr);
  window::SetFileDialogHook(nullptr);
  window::SetPopupMenuHook(nullptr);
  window::SetMessageSpy(nullptr);
  window::SetMainWindow(nullptr);
  hid::InstallSystem(hid::MakeNullBackend());
  platform::InstallClock(nullptr);
}

void ResetProcessState() {
  // The program state goes first, so a running worker is stopped and joined while the HID system
  // and clock it uses are still installed.
  ResetProgramState();
  ResetInstalled();
}

}  // namespace korrin::testing
