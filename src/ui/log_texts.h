// The texts of the main dialog that other code reads back: the lines of the
// event log and the texts of the Browse message boxes. korrin-hid-console
// decides its exit status from the log lines and korrin-hid-demo checks its
// scenario against them, so each text is written once, here, and the
// handlers, the console and the demo all use these names.
//
// Tests do not use these names: they keep the texts as literals, so a text
// changed here fails a test instead of changing with it.
//
// Constants only: no functions, no state; safe from any thread.
#pragma once

// ---- the event log, in the order an update writes it
// Before the attach lines and after the removal line: one device's lines
// sit between two of these.
inline constexpr const char* kLogStarLine = "**********************************************";
inline constexpr const char* kLogAttached = "The device has been attached.";
inline constexpr const char* kLogProductDetected = "Vantorel Systems product detected";
// Followed by the version the device answered ("2.0"), or by nothing when
// the device gave no answer.
inline constexpr const char* kLogBootloaderVersion = "Bootloader Version: ";
inline constexpr const char* kLogFirmwareVersion = "Firmware Version: ";
// When the worker reports 100 percent: the image is written, the verdict is
// still to come.
inline constexpr const char* kLogUpdateSuccessful = "Update firmware successfully";
inline constexpr const char* kLogCrcCheckOk = "CRC check OK";
inline constexpr const char* kLogCrcCheckFailed = "CRC check failed";
// Followed by the firmware version read after the verdict.
inline constexpr const char* kLogCurrentFirmwareVersion = "Current Firmware Version: ";
// A transfer that ended before its last block (the image did not open, a
// block write failed, the device was pulled out): no verdict follows.
inline constexpr const char* kLogUpdateFailed = "Update firmware failed";
inline constexpr const char* kLogRemoved = "The device has been removed.";

// ---- the message boxes of Browse
inline constexpr const char* kMsgNotFirmwareFile = "This is not a firmware file, please select right file";
inline constexpr const char* kMsgCannotOpenFile = "Cannot open the file";
// A file that opens but cannot be an image for this device (too short to
// hold the header, or too long for the device's block addresses).
inline constexpr const char* kMsgNotAnImageForDevice = "This file is not a firmware image for this device";
