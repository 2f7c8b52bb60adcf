// The Browse button: the operator picks the image for the next transfer.
#include "image/image.h"
#include "programming/transfer.h"
#include "ui/korrin_hid_dlg.h"
#include "ui/log_texts.h"

void CKorrin_HIDDlg::OnBrowse() {
  // A refused extension prompts again with a fresh dialog until the operator
  // picks a file that passes or gives up; every way out ends below.
  m_browseRefusal.reset();
  for (;;) {
    CFileDialog dialog(true, "*.*", "", CFileDialog::OFN_HIDEREADONLY, "All Files: (*.*)|*.*||", nullptr);
    if (dialog.DoModal() != IDOK) break;
    if (dialog.GetFileExt() != "bin") {  // case matters: BIN and Bin are refused
      AfxMessageBox(kMsgNotFirmwareFile, MB_OK, 0);
      continue;
    }
    const std::string chosen = dialog.GetPathName();
    korrin::image::LoadError error;
    auto image = korrin::image::LoadedImage::Load(chosen, &error);
    if (!image) {
      m_browseRefusal = error;
      AfxMessageBox(error.kind == korrin::image::LoadError::Kind::kNotAnImage ? kMsgNotAnImageForDevice : kMsgCannotOpenFile,
                    MB_OK, 0);
      break;
    }
    g_strStatus = image->Version();
    image.reset();  // nothing more is read; let the worker have the file
    UpdateData(TRUE);
    m_strImageVersion = g_strStatus;
    m_strImagePath = chosen;
    UpdateData(FALSE);
    break;
  }
  SetTransferImagePath(m_strImagePath);  // g_Comm.m_strFilePath, safe against a starting worker
}
