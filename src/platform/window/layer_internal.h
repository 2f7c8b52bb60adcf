// Shared by the window layer's own sources; not part of its surface (only
// the layer's .cpp files include it).
#pragma once

#include <memory>

#include "platform/window/window.h"

namespace korrin::window::detail {

// The hooks of modal_hooks.h, as set; user-interface thread only.
struct Hooks {
  MessageBoxHook messageBox;
  FileDialogHook fileDialog;
  PopupMenuHook popupMenu;
  ModalHook modal;
  MessageSpy spy;
};
Hooks& TheHooks();

// The installed loop, when there is one; says on standard error that there
// is none, since no window can be made without it.
std::shared_ptr<EventLoop> LoopForWindows();

// The handle table: which windows exist. Looked up from any thread by
// PostMessage; changed and dereferenced on the user-interface thread only.
HWND AddWindow(CDialog* dialog);
void RemoveWindow(HWND hwnd);
CDialog* FindWindow(HWND hwnd);

// On the loop's thread, when a window is made: the posted-message queue is
// woken by the loop that runs the windows.
void EnsureDispatcher(const std::shared_ptr<EventLoop>& loop);

// A window's device notification registrations end with it.
void ForgetRegistrations(HWND hwnd);

}  // namespace korrin::window::detail
