/*
 * Shows an about dialog built from an in-code template, after calling EnsureResources. Only a
 * click on the OK button is handled here, and it closes the dialog through CDialog::OnOK. Every
 * other message goes to CDialog.
 */
#include "ui/about_dlg.h"

#include "ui/app_resources.h"
#include "ui/dialog_templates.h"

using namespace korrin::window;

CAboutDlg::CAboutDlg() : CDialog(Template(), nullptr) { korrin::ui::EnsureResources(); }

CAboutDlg::~CAboutDlg() = default;

const DialogTemplate& CAboutDlg::Template() { return korrin::ui::AboutDialogTemplate(); }

LRESULT CAboutDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Other notifications from IDOK, and all other commands, pass on to CDialog.
  if (message == WM_COMMAND && CommandId(wParam) == IDOK && CommandCode(wParam) == BN_CLICKED) {
    OnOkButton();
    return 0;
  }
  return CDialog::WindowProc(message, wParam, lParam);
}

void CAboutDlg::OnOkButton() { CDialog::OnOK(); }
