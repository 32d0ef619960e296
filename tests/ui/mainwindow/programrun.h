#pragma once
// The program run as app/main.cpp runs it, from a program folder made at test time: the steps of a test
// run once the main window is shown and activated, then the window closes the orderly way. Commands are
// reached as a user reaches them, through the main menu.

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <functional>

#include "core/gui/languageform.h"
#include "tests/ui/mainwindow/programfolder.h"
#include "ui/mainwindow/mainform.h"
#include "ui/mainwindow/programbody.h"

inline int RunProgram(TProgramFolder& folder, const std::function<void(TForm1&)>& steps) {
  TProgramBodyOptions options;
  options.LockFolder = folder.Locks;
  options.ShowLanguageForm = [](TLanguageForm&) {};
  options.AfterShow = [steps](TForm1& form) {
    if (steps) steps(form);
    QTimer::singleShot(0, &form, [&form] { form.close(); });
  };
  return RunProgramBody(*qApp, options);
}

namespace programrun_detail {
inline QAction* FindIn(const QList<QAction*>& actions, const QString& name) {
  for (QAction* a : actions) {
    if (a->objectName() == name) return a;
    if (a->menu())
      if (QAction* found = FindIn(a->menu()->actions(), name)) return found;
  }
  return nullptr;
}
}  // namespace programrun_detail

// The entry of the main menu (at any depth) that runs the command of that object name; nullptr when no
// menu offers it.
inline QAction* MenuCommand(QMainWindow& window, const char* name) {
  return programrun_detail::FindIn(window.menuBar()->actions(), QString::fromLatin1(name));
}
