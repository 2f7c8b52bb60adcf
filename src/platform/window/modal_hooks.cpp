// Message boxes, the file-open dialog and the hooks that answer or watch
// them.
#include <cstdio>
#include <string>

#include "platform/window/layer_internal.h"

namespace korrin::window {

// A function-local static, so every hook starts empty and each request falls back to the view or
// the headless answer until a setter runs.
detail::Hooks& detail::TheHooks() {
  static Hooks hooks;
  return hooks;
}

using detail::TheHooks;

// Passing an empty function clears the hook, which brings back the fallback in AfxMessageBox and
// DoModal.
void SetMessageBoxHook(MessageBoxHook hook) { TheHooks().messageBox = std::move(hook); }
void SetFileDialogHook(FileDialogHook hook) { TheHooks().fileDialog = std::move(hook); }
void SetPopupMenuHook(PopupMenuHook hook) { TheHooks().popupMenu = std::move(hook); }
void SetModalHook(ModalHook hook) { TheHooks().modal = std::move(hook); }
void SetMessageSpy(MessageSpy spy) { TheHooks().spy = std::move(spy); }

// Answered by the hook first, then the current view; headless, it prints "caption: text" to
// standard error and answers IDOK, whatever buttons `type` asks for.
int AfxMessageBox(const std::string& text, UINT type, UINT /*helpId*/) {
  MessageBoxRequest request{text, ApplicationName(), type};
  detail::Hooks& hooks = TheHooks();
  if (hooks.messageBox) return hooks.messageBox(request);
  if (const std::shared_ptr<View> view = CurrentView()) return view->ShowMessageBox(request);
  std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), request.text.c_str());
  return IDOK;
}

CFileDialog::CFileDialog(bool openFileDialog, const std::string& defaultExtension, const std::string& fileName,
                         UINT flags, const std::string& filter, CDialog* /*parent*/)
    : request_{openFileDialog, defaultExtension, fileName, flags, filter} {}

// Same order as AfxMessageBox; headless, answer_ is reset to its defaults: result IDCANCEL, empty
// path.
INT_PTR CFileDialog::DoModal() {
  detail::Hooks& hooks = TheHooks();
  if (hooks.fileDialog) {
    answer_ = hooks.fileDialog(request_);
  } else if (const std::shared_ptr<View> view = CurrentView()) {
    answer_ = view->ShowFileDialog(request_);
  } else {
    std::fprintf(stderr, "%s: no display to choose a file on\n", ApplicationName().c_str());
    answer_ = {};
  }
  // Any result but IDOK empties the path, even one a hook filled in, so the getters return empty
  // strings after a cancel.
  if (answer_.result != IDOK) answer_.pathName.clear();
  return answer_.result;
}

std::string CFileDialog::GetPathName() const { return answer_.pathName; }

std::string CFileDialog::GetFileName() const {
  // Only '/' counts as a separator: "/tmp/a.txt" gives "a.txt", and a path without a slash is
  // returned whole.
  const std::size_t slash = answer_.pathName.find_last_of('/');
  return slash == std::string::npos ? answer_.pathName : answer_.pathName.substr(slash + 1);
}

std::string CFileDialog::GetFileExt() const {
  const std::string name = GetFileName();
  // Searches the file name, not the path, so a dot in a directory is never taken: "x.tar.gz" gives
  // "gz", and "x." gives an empty string.
  const std::size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

}  // namespace korrin::window
