// What the program keeps for the whole process, put back as a fresh process
// has it, so that no test (or benchmark) sees what an earlier one left.
//
// Call on the user-interface thread with no window of the program open.
#pragma once

namespace korrin::testing {

// The program's own globals: g_bAttached, g_bUpdateDone, g_hDevice,
// g_nDeviceIndex, g_strDevicePath, g_strStatus, g_HidGuid, g_pProgramThread
// (a worker still running is stopped and joined first) and every member of
// g_Comm.
void ResetProgramState();

// What the front end or a test installs for the process: the HID system
// (an empty one again), the clock (the real one), the window layer's view
// (headless), its hooks and spy, and its main window.
void ResetInstalled();

// Both of the above: the process as it starts.
void ResetProcessState();

}  // namespace korrin::testing
