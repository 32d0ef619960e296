#pragma once
// The application object: exceptions that reach the event loop go to the logger once it asks for them.

#include <QApplication>

class TKvApplication : public QApplication {
public:
  TKvApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};
