#pragma once
// The item viewer window: the data of one found item in the text and hex viewer, with four radio
// buttons choosing text, binary, hex or Unicode. The mode chosen stays from one item to the next.

#include <QWidget>
#include <memory>

#include "ui/views/binviewer.h"

class QButtonGroup;
class QGroupBox;
class QRadioButton;
class TStream;

class TViewerForm : public QWidget {
  Q_OBJECT
public:
  explicit TViewerForm(QWidget* parent = nullptr);
  ~TViewerForm() override;

  // Frees the stream held before when it was owned. The caller sets OwnsStream afterwards.
  void SetStream(TStream* stream);
  TStream* Stream() const { return FStream.get(); }
  TBinViewer* Viewer() const { return FViewer; }
  bool OwnsStream = false;

  QWidget* PanelView = nullptr;
  QGroupBox* RadioGroup1 = nullptr;
  QRadioButton* RadioButtonText = nullptr;
  QRadioButton* RadioButtonBinary = nullptr;
  QRadioButton* RadioButtonHex = nullptr;
  QRadioButton* RadioButtonUnicode = nullptr;

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  // Detaches the viewer first, then frees the stream when it is ours and forgets it.
  void DropStream();

  TBinViewer* FViewer = nullptr;
  QButtonGroup* FModes = nullptr;
  // Always holds the stream; released without freeing when it is not ours.
  std::unique_ptr<TStream> FStream;
};
