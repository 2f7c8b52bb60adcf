// Modal things that a test must be able to answer without blocking: the
// message box, the file-open dialog and the window menu's popup, each
// answered by its hook when one is set, else by the view, else (headless)
// with a fixed answer. And hooks that watch the dialogs: modal runs starting
// and ending, every message sent.
//
// Error convention: the answers the window system gives (IDOK, IDCANCEL,
// 0 for a dismissed menu). Hooks are set and called on the user-interface
// thread only; a null hook restores the default.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/window/definitions.h"
#include "platform/window/dialog.h"

namespace korrin::window {

struct MessageBoxRequest {
  std::string text;
  std::string caption;  // the executable's file name without extension
  UINT type = MB_OK;
};
using MessageBoxHook = std::function<int(const MessageBoxRequest&)>;
// Shows a modal message box (through the hook when one is set).
int AfxMessageBox(const std::string& text, UINT type = MB_OK, UINT helpId = 0);
void SetMessageBoxHook(MessageBoxHook hook);  // null restores the view's own

struct FileDialogRequest {
  bool open = true;
  std::string defaultExtension;
  std::string initialFileName;
  UINT flags = 0;
  std::string filter;  // "Name|pattern|...||"
};
struct FileDialogAnswer {
  int result = IDCANCEL;  // IDOK when a file was chosen
  std::string pathName;   // full path of the chosen file
};
using FileDialogHook = std::function<FileDialogAnswer(const FileDialogRequest&)>;
void SetFileDialogHook(FileDialogHook hook);

class CFileDialog {
 public:
  static constexpr UINT OFN_HIDEREADONLY = 0x00000004;
  CFileDialog(bool openFileDialog, const std::string& defaultExtension, const std::string& fileName, UINT flags,
              const std::string& filter, CDialog* parent = nullptr);
  INT_PTR DoModal();
  std::string GetPathName() const;
  std::string GetFileName() const;
  // The characters after the last '.' of the file name; empty without one.
  std::string GetFileExt() const;
  const FileDialogRequest& request() const { return request_; }

 private:
  FileDialogRequest request_;
  FileDialogAnswer answer_;
};

// The window menu as a popup: returns the chosen entry's id, 0 when the
// operator dismissed it. Tests answer it; without a hook the view shows it.
using PopupMenuHook = std::function<UINT(CDialog& dialog, const std::vector<MenuEntry>& entries)>;
void SetPopupMenuHook(PopupMenuHook hook);

// Called whenever a dialog's modal loop starts (after OnInitDialog) and
// ends; tests use it to drive or close nested dialogs such as the About box.
// A dialog made by Create calls it too, when it is shown and destroyed.
using ModalHook = std::function<void(CDialog& dialog, bool starting)>;
void SetModalHook(ModalHook hook);

// Sees every message before the window's WindowProc does (tests, tracing).
using MessageSpy = std::function<void(HWND window, UINT message, WPARAM wParam, LPARAM lParam)>;
void SetMessageSpy(MessageSpy spy);

}  // namespace korrin::window
