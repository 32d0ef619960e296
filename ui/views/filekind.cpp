#include "ui/views/filekind.h"

#include <QMimeDatabase>
#include <QMimeType>
#include <QString>

std::string FileKindText(const std::string& mimeType, const std::string& name) {
  // QMimeDatabase is documented thread-safe; the folder report asks from the engine's worker.
  static const QMimeDatabase database;
  QMimeType type;
  if (!mimeType.empty()) type = database.mimeTypeForName(QString::fromStdString(mimeType));
  if (!type.isValid() || type.isDefault())
    type = database.mimeTypeForFile(QString::fromStdString(name), QMimeDatabase::MatchExtension);
  if (!type.isValid() || type.isDefault()) return "";
  return type.comment().toStdString();
}
