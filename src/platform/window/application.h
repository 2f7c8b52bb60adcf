// The application object: the one CWinApp of the process, found by
// AfxWinMain, whose InitInstance runs the program, and the application's
// main window. Error convention: results as the dialog framework gives them
// (1 from AfxWinMain without an application or a loop); nothing throws.
// User-interface thread only.
#pragma once

#include <optional>
#include <string>

#include "platform/window/definitions.h"

namespace korrin::window {

class CDialog;

class CWinApp {
 public:
  // `appName` null: the name comes from AFX_IDS_APP_TITLE, and without it
  // from the executable's file name.
  explicit CWinApp(const char* appName = nullptr);
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;
  virtual BOOL InitInstance();  // base: TRUE
  virtual int ExitInstance();   // base: 0, the process's exit code
  CDialog* m_pMainWnd = nullptr;
  const std::optional<std::string>& appName() const { return appName_; }

 private:
  std::optional<std::string> appName_;
};
CWinApp* AfxGetApp();
// The entry point of the framework: needs an installed event loop (the
// front end installs it, its view and its HID backend first) and runs on the
// loop's thread. Calls InitInstance; returns ExitInstance's result when it
// returns FALSE, otherwise runs the event loop until it quits. 1 without an
// application or a loop.
int AfxWinMain();
// OLE has no meaning here: always succeeds.
BOOL AfxOleInit();

// The application's main window (the owner of dialogs that have no parent):
// the application object's m_pMainWnd. Forgotten when its window ends.
void SetMainWindow(CDialog* dialog);
CDialog* MainWindow();

// The caption of message boxes: the application's name, which by default is
// the executable's file name without extension.
std::string ApplicationName();

}  // namespace korrin::window
