// The view seam: a backend that shows the models (Qt Widgets, or none for
// the headless backend), reports the operator's input back through
// DialogWindow, and shows message boxes, the file dialog and the window
// menu. The model calls the view to show itself and to learn the font
// metrics used to turn dialog units into pixels. Without a view a dialog
// still works in full, with the metrics of the template's font at 96 dots
// per inch (FontMetrics' defaults).
//
// Threads: views are called on the user-interface thread only, and report
// input there.
#pragma once

#include <memory>
#include <vector>

#include "platform/window/definitions.h"
#include "platform/window/dialog.h"
#include "platform/window/modal_hooks.h"
#include "platform/window/resources.h"

namespace korrin::window {

class View {
 public:
  virtual ~View() = default;
  virtual FontMetrics Metrics(const DialogTemplate& dialogTemplate) = 0;
  // Called when a dialog's window is created / destroyed; the view mirrors
  // the models and reports the operator's input back through DialogWindow.
  virtual void Attach(CDialog& dialog) = 0;
  virtual void Detach(CDialog& dialog) = 0;
  // A model changed: refresh what is shown of control `id` (0: the dialog
  // itself: its state, icon, enabled state).
  virtual void Refresh(CDialog& dialog, int id) = 0;
  virtual int ShowMessageBox(const MessageBoxRequest& request) = 0;
  virtual FileDialogAnswer ShowFileDialog(const FileDialogRequest& request) = 0;
  // Shows the window menu at (x, y) in the dialog's client coordinates and
  // returns the chosen id, 0 when dismissed.
  virtual UINT TrackPopupMenu(CDialog& dialog, const std::vector<MenuEntry>& entries, int x, int y) = 0;
};
// Installs the view backend used for dialogs created from now on; null means
// headless (no display: message boxes answer IDOK, file dialogs IDCANCEL,
// the window menu is dismissed, and each says on standard error what it
// would have shown).
void SetView(std::shared_ptr<View> view);
std::shared_ptr<View> CurrentView();

}  // namespace korrin::window
