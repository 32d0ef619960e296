#pragma once
// A spin edit whose value, limits and step are 64-bit integers (disk offsets pass 2^31 on any disk above
// 2 GiB). valueChanged is raised only when the value really changes.

#include <QAbstractSpinBox>
#include <cstdint>

class TCustomSpinEdit64 : public QAbstractSpinBox {
  Q_OBJECT
public:
  explicit TCustomSpinEdit64(QWidget* parent = nullptr);

  // Each setter does nothing when the number is unchanged. The value is held within the limits while
  // the maximum lies above the minimum.
  virtual void SetMaxValue(int64_t value);
  virtual void SetMinValue(int64_t value);
  virtual void SetIncrement(int64_t value);
  virtual void SetValue(int64_t value);
  int64_t GetValue() const { return FValue; }
  int64_t GetMaxValue() const { return FMaxValue; }
  int64_t GetMinValue() const { return FMinValue; }
  int64_t GetIncrement() const { return FIncrement; }

  void stepBy(int steps) override;
  QValidator::State validate(QString& input, int& pos) const override;
  void fixup(QString& input) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

signals:
  void valueChanged(qint64 value);

protected:
  StepEnabled stepEnabled() const override;
  void focusOutEvent(QFocusEvent* event) override;

private:
  int64_t Limited(int64_t value) const;
  void ShowValue();
  void TextEdited(const QString& text);
  void EditingFinished();

  int64_t FValue = 0;
  int64_t FMinValue = 0;
  int64_t FMaxValue = 100;
  int64_t FIncrement = 1;
};

class TSpinEdit64 : public TCustomSpinEdit64 {
  Q_OBJECT
public:
  explicit TSpinEdit64(QWidget* parent = nullptr) : TCustomSpinEdit64(parent) {}
};
