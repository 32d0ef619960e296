/*
 * Implements a spin box on QAbstractSpinBox whose value is FValue; the line edit only shows it.
 * Values enter through SetValue (clamped, shown, signalled), through stepBy (saturating
 * arithmetic), and through typing. While typing, TextEdited takes a complete in-range number at
 * once, and EditingFinished fixes up the text and commits it. The limits apply only while the
 * maximum lies above the minimum; otherwise any 64-bit value passes.
 */
#include "ui/views/spinedit64.h"

#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <algorithm>
#include <limits>

namespace {
// a + b held within the 64-bit range.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t r;
  // Overflow is possible only when both operands share a sign, so b's sign gives the direction:
  // max + 1 gives max, and min + (-1) gives min.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}
int64_t SaturatingMul(int64_t a, int64_t b) {
  int64_t r;
  // The sign of the true product follows the operands' signs. An increment of 2^62 times 4 steps
  // gives max; times -4 steps gives min.
  if (__builtin_mul_overflow(a, b, &r))
    return ((a < 0) != (b < 0)) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return r;
}
}  // namespace

TCustomSpinEdit64::TCustomSpinEdit64(QWidget* parent) : QAbstractSpinBox(parent) {
  setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
  setKeyboardTracking(true);
  // textEdited fires only on user edits, not on setText, so ShowValue never feeds back into
  // TextEdited.
  connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString& t) { TextEdited(t); });
  connect(this, &QAbstractSpinBox::editingFinished, this, [this] { EditingFinished(); });
  ShowValue();
}

int64_t TCustomSpinEdit64::Limited(int64_t value) const {
  // With a maximum at or below the minimum, such as 0 and 0, every value passes unchanged.
  if (FMaxValue > FMinValue) return std::clamp(value, FMinValue, FMaxValue);
  return value;
}

void TCustomSpinEdit64::ShowValue() {
  const QString text = QString::number(static_cast<qlonglong>(FValue));
  // setText is called only when the text differs, which spares the cursor and selection a needless
  // reset.
  if (lineEdit()->text() != text) lineEdit()->setText(text);
}

void TCustomSpinEdit64::SetValue(int64_t value) {
  value = Limited(value);
  // An equal value is still shown again, so stray text in the edit gives way to the value.
  if (value == FValue) {
    ShowValue();
    return;
  }
  FValue = value;
  ShowValue();
  emit valueChanged(static_cast<qint64>(FValue));
}

void TCustomSpinEdit64::SetMaxValue(int64_t value) {
  if (value == FMaxValue) return;
  FMaxValue = value;
  // Passing the current value back through SetValue clamps it into the new limits and signals if
  // it moved.
  SetValue(FValue);
}

void TCustomSpinEdit64::SetMinValue(int64_t value) {
  if (value == FMinValue) return;
  FMinValue = value;
  SetValue(FValue);
}

void TCustomSpinEdit64::SetIncrement(int64_t value) {
  if (value == FIncrement) return;
  FIncrement = value;
}

void TCustomSpinEdit64::stepBy(int steps) {
  if (isReadOnly()) return;
  // Value 10, increment 5 and -3 steps give 10 + (-15) = -5, which the default limits of 0 to 100
  // clamp to 0.
  SetValue(SaturatingAdd(FValue, SaturatingMul(FIncrement, steps)));
  lineEdit()->selectAll();
}

QAbstractSpinBox::StepEnabled TCustomSpinEdit64::stepEnabled() const {
  if (isReadOnly()) return StepNone;
  // Without limits, both directions are always enabled.
  if (FMaxValue <= FMinValue) return StepUpEnabled | StepDownEnabled;
  StepEnabled e = StepNone;
  if (FValue < FMaxValue) e |= StepUpEnabled;
  if (FValue > FMinValue) e |= StepDownEnabled;
  return e;
}

QValidator::State TCustomSpinEdit64::validate(QString& input, int&) const {
  const QString t = input.trimmed();
  // A minus sign is allowed when the limits are off or the minimum is negative.
  const bool negativeAllowed = FMaxValue <= FMinValue || FMinValue < 0;
  if (t.isEmpty() || (t == "-" && negativeAllowed)) return QValidator::Intermediate;
  bool ok = false;
  const qlonglong v = t.toLongLong(&ok);
  if (!ok) return QValidator::Invalid;
  if (v < 0 && !negativeAllowed) return QValidator::Invalid;
  // An out-of-range number is Intermediate, not Invalid. With a minimum of 100, typing the "1" of
  // "150" is not rejected, and fixup clamps whatever remains at the end.
  return Limited(v) == v ? QValidator::Acceptable : QValidator::Intermediate;
}

void TCustomSpinEdit64::fixup(QString& input) const {
  bool ok = false;
  const qlonglong v = input.trimmed().toLongLong(&ok);
  // Text that does not parse falls back to the current value.
  input = QString::number(static_cast<qlonglong>(ok ? Limited(v) : FValue));
}

void TCustomSpinEdit64::TextEdited(const QString& text) {
  bool ok = false;
  const qlonglong v = text.trimmed().toLongLong(&ok);
  // Only a complete, allowed number is taken while typing; the rest waits for the end of editing.
  if (!ok || Limited(v) != v || v == FValue) return;
  FValue = v;
  // The signal goes out without ShowValue; the edit already holds what the user typed.
  emit valueChanged(static_cast<qint64>(FValue));
}

void TCustomSpinEdit64::EditingFinished() {
  QString t = lineEdit()->text();
  fixup(t);
  bool ok = false;
  const qlonglong v = t.toLongLong(&ok);
  if (ok) SetValue(v);
  ShowValue();
}

void TCustomSpinEdit64::focusOutEvent(QFocusEvent* event) {
  QAbstractSpinBox::focusOutEvent(event);
  // Leaving the field puts the value's own text back.
  ShowValue();
}

QSize TCustomSpinEdit64::sizeHint() const {
  ensurePolished();
  const QFontMetrics fm(font());
  // Room for the longer limit's digits, as the window library's spin edits size themselves.
  const int digits = std::max(fm.horizontalAdvance(QString::number(static_cast<qlonglong>(FMaxValue))),
                              fm.horizontalAdvance(QString::number(static_cast<qlonglong>(FMinValue))));
  // The width allows at least four digits plus 4 pixels. Limits of 0 to 100 measure "100" and "0",
  // and then "0000" wins.
  QSize content(std::max(digits, fm.horizontalAdvance(QStringLiteral("0000"))) + 4,
                lineEdit()->sizeHint().height());
  QStyleOptionSpinBox option;
  initStyleOption(&option);
  return style()->sizeFromContents(QStyle::CT_SpinBox, &option, content, this);
}

// The minimum equals the preferred size, so the field never shrinks below the limits' digits.
QSize TCustomSpinEdit64::minimumSizeHint() const { return sizeHint(); }
