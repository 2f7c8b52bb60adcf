// The application object, the framework's entry point and the
// application's name.
#include <string>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/window/layer_internal.h"

namespace korrin::window {
namespace {

// The application object and the main window.
CWinApp*& TheApp() {
  static CWinApp* app = nullptr;
  return app;
}
CDialog*& MainWindowWithoutApp() {
  static CDialog* main = nullptr;
  return main;
}

std::string ExecutableBaseName() {
  // The file name by the system's own separators ('\\' and '/' on Windows).
  std::string name =
      korrin::platform::PathToUtf8(korrin::platform::PathFromUtf8(korrin::platform::ExecutablePath()).filename());
  const std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

}  // namespace

std::string ApplicationName() {
  if (CWinApp* app = AfxGetApp(); app != nullptr && app->appName()) return *app->appName();
  if (std::string title = LoadString(AFX_IDS_APP_TITLE); !title.empty()) return title;
  static const std::string name = ExecutableBaseName();
  return name;
}

CWinApp::CWinApp(const char* appName) {
  if (appName != nullptr) appName_ = std::string(appName);
  if (TheApp() == nullptr) TheApp() = this;
}

CWinApp::~CWinApp() {
  if (TheApp() == this) TheApp() = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance() { return 0; }

CWinApp* AfxGetApp() { return TheApp(); }

BOOL AfxOleInit() { return TRUE; }

int AfxWinMain() {
  CWinApp* app = AfxGetApp();
  const std::shared_ptr<EventLoop> loop = detail::LoopForWindows();
  if (app == nullptr || loop == nullptr || !loop->IsLoopThread()) return 1;
  if (!app->InitInstance()) return app->ExitInstance();
  (void)loop->RunUntilQuit();
  return app->ExitInstance();
}

void SetMainWindow(CDialog* dialog) {
  if (CWinApp* app = AfxGetApp()) {
    app->m_pMainWnd = dialog;
  } else {
    MainWindowWithoutApp() = dialog;
  }
}

CDialog* MainWindow() {
  if (CWinApp* app = AfxGetApp()) return app->m_pMainWnd;
  return MainWindowWithoutApp();
}


}  // namespace korrin::window
