// ctest-labels: ui-views
// The 64-bit spin edit: exact values past 2^31 and 2^53, limits, steps that saturate instead of
// wrapping, typed numbers, and valueChanged only on a real change.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <limits>

#include "tests/ui/support/uitest.h"
#include "ui/views/spinedit64.h"

namespace spinedit64_test {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(SpinEdit64, DefaultsAndTheShownDigits) {
  TSpinEdit64 e;
  EXPECT_EQ(e.GetValue(), 0);
  EXPECT_EQ(e.GetMinValue(), 0);
  EXPECT_EQ(e.GetMaxValue(), 100);
  EXPECT_EQ(e.GetIncrement(), 1);
  e.SetValue(5);
  EXPECT_EQ(e.text(), "5");
}

TEST(SpinEdit64, KeepsEveryValueExactlyAndSignalsOnlyChanges) {
  TSpinEdit64 e;
  e.SetMaxValue(kMax);
  QSignalSpy spy(&e, &TCustomSpinEdit64::valueChanged);
  const int64_t values[] = {(int64_t{1} << 31) + 1, (int64_t{1} << 53) + 1, kMax - 1, kMax};
  for (int64_t v : values) {
    e.SetValue(v);
    EXPECT_EQ(e.GetValue(), v);
    EXPECT_EQ(e.text().toLongLong(), v);
  }
  EXPECT_EQ(spy.count(), 4);
  EXPECT_EQ(spy.last().at(0).value<qint64>(), kMax);
  e.SetValue(kMax);
  EXPECT_EQ(spy.count(), 4);
}

TEST(SpinEdit64, LimitsHoldTheValue) {
  TSpinEdit64 e;
  QSignalSpy spy(&e, &TCustomSpinEdit64::valueChanged);
  const struct {
    int64_t set, expected;
  } cases[] = {{50, 50}, {101, 100}, {-1, 0}, {kMax, 100}, {kMin, 0}};
  for (const auto& c : cases) {
    e.SetValue(c.set);
    EXPECT_EQ(e.GetValue(), c.expected) << c.set;
  }
  // Lowering the maximum below the value pulls the value down, with one signal.
  e.SetValue(80);
  const int before = spy.count();
  e.SetMaxValue(60);
  EXPECT_EQ(e.GetValue(), 60);
  EXPECT_EQ(spy.count(), before + 1);
  e.SetMaxValue(60);
  EXPECT_EQ(spy.count(), before + 1);
  e.SetMinValue(70);  // above the maximum: no limits apply
  e.SetValue(1000);
  EXPECT_EQ(e.GetValue(), 1000);
}

TEST(SpinEdit64, StepsSaturateAtTheLimitsOfSixtyFourBits) {
  TSpinEdit64 e;
  e.SetMinValue(kMin);
  e.SetMaxValue(kMax);
  e.SetIncrement(int64_t{1} << 40);
  e.SetValue(kMax - 5);
  e.stepBy(1);
  EXPECT_EQ(e.GetValue(), kMax);
  e.stepBy(1000000);
  EXPECT_EQ(e.GetValue(), kMax);
  e.SetValue(kMin + 5);
  e.stepBy(-3);
  EXPECT_EQ(e.GetValue(), kMin);
  e.SetValue(0);
  e.stepBy(2);
  EXPECT_EQ(e.GetValue(), int64_t{1} << 41);
  e.setReadOnly(true);
  e.stepBy(1);
  EXPECT_EQ(e.GetValue(), int64_t{1} << 41);
}

TEST(SpinEdit64, TypedNumbersAndTheValidator) {
  TSpinEdit64 e;
  e.SetMaxValue(int64_t{1} << 40);
  e.show();
  QSignalSpy spy(&e, &TCustomSpinEdit64::valueChanged);
  e.findChild<QLineEdit*>()->selectAll();
  QTest::keyClicks(&e, "3000000000");
  EXPECT_EQ(e.GetValue(), 3000000000LL);
  EXPECT_GE(spy.count(), 1);
  QString text = "12a";
  int pos = 0;
  EXPECT_EQ(e.validate(text, pos), QValidator::Invalid);
  text = "-5";
  EXPECT_EQ(e.validate(text, pos), QValidator::Invalid);  // the minimum is 0
  text = "99999999999999999999";
  EXPECT_EQ(e.validate(text, pos), QValidator::Invalid);  // beyond 64 bits
  text = "2000000000000";
  EXPECT_EQ(e.validate(text, pos), QValidator::Intermediate);  // above the maximum
  text = "";
  EXPECT_EQ(e.validate(text, pos), QValidator::Intermediate);
  // Finishing an edit with a number above the maximum keeps the maximum.
  e.findChild<QLineEdit*>()->setText("2000000000000");
  emit e.editingFinished();
  EXPECT_EQ(e.GetValue(), int64_t{1} << 40);
  EXPECT_EQ(e.text().toLongLong(), int64_t{1} << 40);
}

}  // namespace spinedit64_test
