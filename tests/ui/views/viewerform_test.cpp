// ctest-labels: ui-diskviewer
// The item viewer: who frees the stream and when, the mode kept from item to item, reading only
// through the stream, and the text, Unicode and hex pages.
#include <gtest/gtest.h>

#include <QRadioButton>
#include <QScrollBar>
#include <QTest>

#include "tests/ui/support/uitest.h"
#include "tests/ui/views/viewers_support.h"
#include "ui/views/viewerform.h"

namespace viewerform_test {
// Counts its own destruction.
class TCountedStream : public TRecordingStream {
public:
  TCountedStream(std::string data, int* freed) : TRecordingStream(std::move(data)), FFreed(freed) {}
  ~TCountedStream() override { ++*FFreed; }

private:
  int* FFreed;
};

std::vector<std::string> Texts(const std::vector<TViewLine>& lines) {
  std::vector<std::string> r;
  for (const auto& l : lines) r.push_back(l.Text.toStdString());
  return r;
}

class ViewerFormTest : public UiTest {};

TEST_F(ViewerFormTest, OwnedStreamsAreFreedOnceAndOthersNever) {
  int freedA = 0, freedB = 0, freedC = 0;
  {
    TViewerForm form;
    auto* a = new TCountedStream("first", &freedA);
    form.SetStream(a);
    form.OwnsStream = true;
    // A second item frees the first.
    auto* b = new TCountedStream("second", &freedB);
    form.SetStream(b);
    form.OwnsStream = true;
    EXPECT_EQ(freedA, 1);
    EXPECT_EQ(form.Viewer()->Stream(), b);
    // Closing frees it; the next item does not free it again.
    form.show();
    form.close();
    EXPECT_EQ(freedB, 1);
    EXPECT_EQ(form.Viewer()->Stream(), nullptr);
    auto* c = new TCountedStream("third", &freedC);
    form.SetStream(c);
    form.OwnsStream = true;
    EXPECT_EQ(freedB, 1);
    // The same stream handed over again stays alive.
    form.SetStream(c);
    EXPECT_EQ(freedC, 0);
  }
  EXPECT_EQ(freedA, 1);
  EXPECT_EQ(freedB, 1);
  EXPECT_EQ(freedC, 1);
  // A stream the window does not own is never freed by it.
  int freedD = 0;
  TCountedStream* d = new TCountedStream("fourth", &freedD);
  {
    TViewerForm form;
    form.SetStream(d);
    form.close();
    form.SetStream(nullptr);
  }
  EXPECT_EQ(freedD, 0);
  delete d;
}

TEST_F(ViewerFormTest, ModeStaysForTheNextItem) {
  TViewerForm form;
  EXPECT_TRUE(form.RadioButtonHex->isChecked());
  EXPECT_EQ(form.Viewer()->Mode(), vbmodeHex);
  TRecordingStream a("abc"), b("def");
  form.SetStream(&a);
  form.RadioButtonUnicode->setChecked(true);
  EXPECT_EQ(form.Viewer()->Mode(), vbmodeUnicode);
  form.SetStream(&b);
  EXPECT_EQ(form.Viewer()->Mode(), vbmodeUnicode);
  EXPECT_TRUE(form.RadioButtonUnicode->isChecked());
  form.RadioButtonText->setChecked(true);
  EXPECT_EQ(form.Viewer()->Mode(), vbmodeText);
  form.SetStream(nullptr);
}

TEST(ViewLines, TextAndUnicodeLineEnds) {
  const std::string text = "one\r\ntwo\nthree\rfour\xE9\r\n\r\nlast";
  const auto* d = reinterpret_cast<const uint8_t*>(text.data());
  EXPECT_EQ(Texts(LayoutViewLines(vbmodeText, d, static_cast<int64_t>(text.size()), 0, 80, 20, true)),
            (std::vector<std::string>{"one", "two", "three", "four\xC3\xA9", "", "last"}));
  const auto lines = LayoutViewLines(vbmodeText, d, static_cast<int64_t>(text.size()), 100, 80, 20, true);
  EXPECT_EQ(lines[1].Start, 105);
  // Wrapping at the line width.
  EXPECT_EQ(Texts(LayoutViewLines(vbmodeText, d, 3, 0, 2, 20, true)), (std::vector<std::string>{"on", "e"}));
  // A CR at the end of the bytes read ends nothing yet: its LF may follow, which must not make a line.
  EXPECT_EQ(Texts(LayoutViewLines(vbmodeText, d, 4, 0, 80, 20, false)), (std::vector<std::string>{"one"}));
  EXPECT_EQ(Texts(LayoutViewLines(vbmodeText, d, 5, 0, 80, 20, false)), (std::vector<std::string>{"one"}));
  // UTF-16LE with CR LF; a byte left over at the end is not a character.
  const std::string u("h\0i\0\r\0\n\0\xAC\x20x", 11);
  EXPECT_EQ(Texts(LayoutViewLines(vbmodeUnicode, reinterpret_cast<const uint8_t*>(u.data()), 11, 0, 80, 20, true)),
            (std::vector<std::string>{"hi", "\xE2\x82\xAC"}));
  // Hex rows as the grid renders them.
  const auto hex = LayoutViewLines(vbmodeHex, d, 20, 32, 80, 20, true);
  ASSERT_EQ(hex.size(), 2u);
  EXPECT_TRUE(hex[0].Text.startsWith("          20h  6F 6E 65 0D 0A 74"));
  EXPECT_TRUE(hex[1].Text.startsWith("          30h  6F 75 72 E9 ## ##"));
}

// An item of a terabyte: the viewer reads one page through the stream at any scroll position.
TEST_F(ViewerFormTest, HugeItemsScrollByOffset) {
  TViewerForm form;
  form.resize(841, 635);
  form.show();
  TRecordingStream huge(int64_t(1) << 40);
  form.SetStream(&huge);
  form.RadioButtonHex->setChecked(true);
  TBinViewer* v = form.Viewer();
  v->verticalScrollBar()->setSliderPosition(65535);
  v->verticalScrollBar()->triggerAction(QAbstractSlider::SliderMove);
  EXPECT_EQ(v->TopOffset(), ((int64_t(1) << 40) - 1) / 16 * 16);
  v->ScrollLines(-3);
  EXPECT_EQ(v->TopOffset(), ((int64_t(1) << 40) - 1) / 16 * 16 - 48);
  const int64_t readsBefore = huge.Reads;
  ASSERT_FALSE(v->PageLines().empty());
  EXPECT_LE(huge.Reads - readsBefore, 1);
  for (int mode : {vbmodeText, vbmodeBinary, vbmodeUnicode}) {
    static_cast<QRadioButton*>(form.findChildren<QRadioButton*>()[mode])->setChecked(true);
    QTest::keyClick(v, Qt::Key_End);
    // End shows the item's last page, full: its bounds come from the view's own page (bytes per line x
    // lines shown), which the fixed font's size decides. A text line holds at most a line's characters
    // and its line end.
    const int64_t unit = mode == vbmodeUnicode ? 2 : 1;
    const int64_t lineBytes = (v->CharsPerLine() + (mode == vbmodeBinary ? 0 : 2)) * unit;
    const std::vector<TViewLine> page = v->PageLines();
    ASSERT_EQ(static_cast<int32_t>(page.size()), v->VisibleLines()) << mode;
    EXPECT_GE(page.back().Start, (int64_t(1) << 40) - lineBytes) << mode << ": the last line shown is not the item's last";
    EXPECT_GE(v->TopOffset(), (int64_t(1) << 40) - v->VisibleLines() * lineBytes) << mode;
    // Page Up goes back a whole page: Page Down comes back to the same place.
    const int64_t lastTop = v->TopOffset();
    QTest::keyClick(v, Qt::Key_PageUp);
    EXPECT_LE(v->TopOffset(), lastTop - v->VisibleLines() * (mode == vbmodeBinary ? lineBytes : unit)) << mode;
    QTest::keyClick(v, Qt::Key_PageDown);
    EXPECT_EQ(v->TopOffset(), lastTop) << mode;
    QTest::keyClick(v, Qt::Key_PageUp);
    QTest::keyClick(v, Qt::Key_Home);
    EXPECT_EQ(v->TopOffset(), 0) << mode;
    form.grab();
  }
  form.SetStream(nullptr);
  EXPECT_GE(huge.MinReadPos, 0);
}

// A text of numbered lines: End shows the last page of whole lines and Page Up the page before it, in
// the text and the Unicode view, with LF and with CR LF line ends.
TEST_F(ViewerFormTest, EndAndPageUpMoveByWholeLinesOfText) {
  struct TCase {
    TViewerMode Mode;
    const char* LineEnd;
  };
  for (const TCase c : {TCase{vbmodeText, "\n"}, TCase{vbmodeText, "\r\n"}, TCase{vbmodeUnicode, "\n"},
                        TCase{vbmodeUnicode, "\r\n"}}) {
    SCOPED_TRACE(std::string(c.Mode == vbmodeText ? "text" : "unicode") + (c.LineEnd[0] == '\r' ? " CR LF" : " LF"));
    const int count = 2000;
    std::string text;
    for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + c.LineEnd;
    if (c.Mode == vbmodeUnicode) {
      std::string wide;
      for (char ch : text) wide += std::string{ch, '\0'};
      text = wide;
    }
    TViewerForm form;
    form.resize(841, 635);
    form.show();
    TRecordingStream stream(text);
    form.SetStream(&stream);
    static_cast<QRadioButton*>(form.findChildren<QRadioButton*>()[c.Mode])->setChecked(true);
    TBinViewer* v = form.Viewer();
    const int shown = v->VisibleLines();
    ASSERT_LT(2 * shown, count);
    auto firstLine = [v] { return v->PageLines().empty() ? std::string() : v->PageLines().front().Text.toStdString(); };
    QTest::keyClick(v, Qt::Key_End);
    EXPECT_EQ(firstLine(), "line " + std::to_string(count - shown + 1));
    EXPECT_EQ(v->PageLines().back().Text.toStdString(), "line " + std::to_string(count));
    QTest::keyClick(v, Qt::Key_PageUp);
    EXPECT_EQ(firstLine(), "line " + std::to_string(count - 2 * shown + 1));
    QTest::keyClick(v, Qt::Key_Up);
    EXPECT_EQ(firstLine(), "line " + std::to_string(count - 2 * shown));
    form.SetStream(nullptr);
  }
}

}  // namespace viewerform_test
