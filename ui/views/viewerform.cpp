/*
 * Builds the item viewer window around a binary viewer and a button group that switches its
 * display mode, and manages the lifetime of the stream it shows. SetStream and DropStream detach
 * the viewer before any stream is freed. OwnsStream decides whether the held unique_ptr frees the
 * stream or only releases it. A result-reader hook drops streams that read from volume items and
 * hides the window. The destructor removes that hook before dropping the stream.
 */
#include "ui/views/viewerform.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/lang.h"
#include "core/streams.h"
#include "engine/volumeitemstream.h"
#include "ui/views/escapecloses.h"
#include "ui/views/qtext.h"
#include "ui/views/resultreaders.h"

TViewerForm::TViewerForm(QWidget* parent) : QWidget(parent, Qt::Window) {
  setWindowTitle(Q(Tr("viewer_formcaption")));
  auto* layout = new QVBoxLayout(this);
  PanelView = new QWidget(this);
  auto* panelLayout = new QVBoxLayout(PanelView);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  FViewer = new TBinViewer(PanelView);
  panelLayout->addWidget(FViewer);
  layout->addWidget(PanelView, 1);

  RadioGroup1 = new QGroupBox(Q(Tr("viewer_radiogroupcaption")), this);
  auto* row = new QHBoxLayout(RadioGroup1);
  RadioButtonText = new QRadioButton(Q(Tr("viewer_radiobuttontext")), RadioGroup1);
  RadioButtonBinary = new QRadioButton(Q(Tr("viewer_radiobuttonBinary")), RadioGroup1);
  RadioButtonHex = new QRadioButton(Q(Tr("viewer_radiobuttonHex")), RadioGroup1);
  RadioButtonUnicode = new QRadioButton(Q(Tr("viewer_radiobuttonUnicode")), RadioGroup1);
  FModes = new QButtonGroup(this);
  FModes->addButton(RadioButtonText, vbmodeText);
  FModes->addButton(RadioButtonBinary, vbmodeBinary);
  FModes->addButton(RadioButtonHex, vbmodeHex);
  FModes->addButton(RadioButtonUnicode, vbmodeUnicode);
  for (QAbstractButton* b : FModes->buttons()) row->addWidget(b);
  row->addStretch(1);
  layout->addWidget(RadioGroup1);
  RadioButtonHex->setChecked(true);
  // The group's signal is connected only below, so the viewer is given the initial hex mode
  // directly.
  FViewer->SetMode(vbmodeHex);
  connect(FModes, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
    // idToggled also fires for the button that loses its check; only the newly checked id is
    // applied.
    if (checked && FViewer) FViewer->SetMode(static_cast<TViewerMode>(id));
  });
  resize(841, 635);
  CloseOnEscape(this);
  // An item's data is read from its item: the window lets go of it (and closes) before the result tree
  // is freed, or the next scroll would read freed memory.
  TResultReaders::Add(this, [this] {
    // Streams of other kinds do not read the result tree, so they stay open.
    if (!dynamic_cast<TVolumeItemStream*>(FStream.get())) return;
    DropStream();
    hide();
  });
}

TViewerForm::~TViewerForm() {
  TResultReaders::Remove(this);
  DropStream();
}

void TViewerForm::DropStream() {
  FViewer->SetStream(nullptr);
  // OwnsStream still describes the held stream here, which is why callers set it only after
  // SetStream.
  if (OwnsStream) {
    FStream.reset();
  } else {
    (void)FStream.release();
  }
}

void TViewerForm::SetStream(TStream* stream) {
  // Passing the held stream again only reattaches it; dropping it first would free the stream that
  // is about to be shown.
  if (stream && stream == FStream.get()) {
    FViewer->SetStream(stream);
    return;
  }
  DropStream();
  FStream.reset(stream);
  FViewer->SetStream(stream);
}

void TViewerForm::closeEvent(QCloseEvent* event) {
  // A stream that is not owned stays held and attached to the viewer when the window closes.
  if (OwnsStream && FStream) DropStream();
  QWidget::closeEvent(event);
}
