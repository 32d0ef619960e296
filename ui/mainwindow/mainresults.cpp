#include "engine/volumes.h"
#include "ui/mainwindow/mainform.h"

void TForm1::GetSelectionItemList(TVolumeItemList& list) {
  if (fCurrItem) list.PushBack(fCurrItem);
}
