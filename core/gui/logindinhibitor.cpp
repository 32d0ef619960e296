/*
 * Holds a logind sleep-and-idle inhibitor lock as an open file descriptor obtained over the system
 * bus. Acquire takes the lock once and Release closes it, and the destructor calls Release so the
 * lock ends with the object.
 */
#include "core/gui/logindinhibitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include "core/logging.h"

using enum TLogLevel;

TLogindInhibitor::~TLogindInhibitor() { Release(); }

bool TLogindInhibitor::Acquire(const std::string& reason) {
  // A second Acquire while the lock is held asks nothing of the bus and answers true.
  if (FHandle >= 0) return true;
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                     "org.freedesktop.login1.Manager", "Inhibit");
  call << QString("sleep:idle") << QString("korvesta") << QString::fromStdString(reason) << QString("block");
  // Waits at most 5000 ms for logind's answer; a timeout arrives as an error reply and answers
  // false below.
  QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    if (Logger) Logger->LogFmt(DEBUG, "TLogindInhibitor: no inhibitor (%s)", reply.errorMessage().toStdString());
    return false;
  }
  auto fd = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().at(0));
  if (!fd.isValid()) return false;
  // The reply object closes its descriptor; we keep our own copy for as long as the lock lasts.
  FHandle = fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 3);
  return FHandle >= 0;
}

void TLogindInhibitor::Release() {
  if (FHandle >= 0) close(FHandle);
  FHandle = -1;
}

// The new inhibitor is handed over as a unique_ptr, so powerManagement owns it from here on.
void InstallLogindInhibitor() { powerManagement.SetBackend(std::make_unique<TLogindInhibitor>()); }
