#pragma once
// Questions, message boxes, file dialogs and the clipboard of every window go through one service, so that
// tests answer them from a script instead of blocking in a dialog.

#include <memory>
#include <string>
#include <vector>

class QWidget;

// Kinds of a question (warning 0, error 1, information 2, confirmation 3).
enum class TMsgDlgType { Warning = 0, Error = 1, Information = 2, Confirmation = 3 };

// Modal results of the question dialog's buttons.
enum TModalResult : int {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
  mrNoToAll = 9,
  mrYesToAll = 10,
};

// The caption key of a button ("gui_OK", "gui_Yes", ...).
std::string ModalResultCaptionKey(int result);

class TDialogService {
public:
  virtual ~TDialogService() = default;

  // Shows the question with the translated caption of captionKey, the text as given (already translated)
  // and one button per modal result; answers the result of the button pressed (mrCancel when closed).
  virtual int MessageDlg(const std::string& captionKey, const std::string& text, TMsgDlgType kind,
                         const std::vector<int>& buttons, QWidget* parent = nullptr) = 0;
  // The same with the button that Return (or a hasty click on the default) takes: a question whose Yes
  // destroys data takes No.
  virtual int MessageDlgDefault(const std::string& captionKey, const std::string& text, TMsgDlgType kind,
                                const std::vector<int>& buttons, int defaultButton, QWidget* parent = nullptr) {
    (void)defaultButton;
    return MessageDlg(captionKey, text, kind, buttons, parent);
  }
  // File dialogs answer the chosen full name, or "" when cancelled. filter is a Qt name filter text.
  virtual std::string OpenFileName(const std::string& title, const std::string& initialPath,
                                   const std::string& filter, QWidget* parent = nullptr) = 0;
  virtual std::string SaveFileName(const std::string& title, const std::string& initialPath,
                                   const std::string& filter, QWidget* parent = nullptr) = 0;
  // The save dialog for where recovered items go: a name that is there already is not asked about (the
  // save never replaces a file; the window says what it does instead).
  virtual std::string SaveTargetName(const std::string& title, const std::string& initialPath, QWidget* parent = nullptr) {
    return SaveFileName(title, initialPath, "", parent);
  }
  // The same for a folder the items go into, there already or to be made: a folder typed or shown is
  // taken, never opened in place of the answer.
  virtual std::string SaveTargetFolder(const std::string& title, const std::string& initialPath, QWidget* parent = nullptr) {
    return SaveTargetName(title, initialPath, parent);
  }
  virtual void SetClipboardText(const std::string& text) = 0;
  virtual std::string ClipboardText() = 0;
};

// The service in use: the window library's dialogs unless a test installed its own.
TDialogService& Dialogs();
// Installs a replacement (not owned); nullptr goes back to the window library's dialogs.
void SetDialogService(TDialogService* service);
// True while a message or file dialog of the service is open (windows that would cover it stay away).
bool MessageWindowOpen();

// Shorthand for the common case.
inline int MessageDlg(const std::string& captionKey, const std::string& text, TMsgDlgType kind,
                      const std::vector<int>& buttons, QWidget* parent = nullptr) {
  return Dialogs().MessageDlg(captionKey, text, kind, buttons, parent);
}
