// The three help pages line by line, and the help window as the settings dialogs use it.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStringList>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QWidget>
#include <algorithm>

#include "common/program_folder.h"
#include "look/window_keys.h"
#include "look/window_placement.h"
#include "settings/elm327_info.h"
#include "shell/form_help.h"
#include "shell/help_pages.h"

namespace kestrine {
namespace {

// n ideographic spaces.
QString sp(int n) {
  // One ideographic space is as wide as two half-width characters, which is the measure behind the
  // indents on the pages.
  return QString(n, QChar(0x3000));
}

QString u(const char* text) {
  return QString::fromUtf8(text);
}

// One entry per line, compared exactly, blanks included. Text that continues a label is set under
// the label's text: "Excel形式で保存： " is 5 + 10 + 2 + 1 = 18 half widths, or 9 full ones, and the
// line's own indent makes it sp(10). "テキスト形式で保存： " comes to 21 halves, so its continuation is
// sp(11) and one half-width blank.
const QStringList kPage1 = {
    u("- 共通設定 -"),
    u(""),
    u("(1)表示モード"),
    sp(1) + u("データの表示モードを切り替えます。"),
    sp(1) + u("表示モードによって対応するデバイスが異なります。"),
    sp(1) + u("ログの出力フォーマットもこの設定が反映されます。"),
    u(""),
    u(""),
    u("(2)ログファイルを保存する"),
    sp(1) + u("チェックを入れると、ログ自動保存機能が有効になります。"),
    sp(1) + u("サンプリングとログの書き込みは画面とは別に動いているため、"),
    sp(1) + u("ウィンドウを動かしたり、ほかの画面を開いたりしても途切れません。"),
    u(""),
    u(""),
    u("(3)ログファイルの形式"),
    sp(1) + u("ログを保存するときの、ファイル形式を設定します。"),
    sp(1) + u("Excel形式で保存： ログをExcel形式で保存することができます。"),
    sp(10) + u("Excelがインストールされている環境でのみ、"),
    sp(10) + u("選択することができます。"),
    sp(1) + u("テキスト形式で保存： ログをテキスト形式で保存することができます。"),
    sp(11) + u(" csvフォーマットに準拠した内容で書き込みますので、"),
    sp(11) + u(" Excelがインストールされている環境で開くと、"),
    sp(11) + u(" 各データごとにセルが割り当てられた状態となります。"),
    u(""),
    u(""),
    u("(4)Excelインストール状態"),
    sp(1) + u("Excelのインストール状態が表示されます。"),
    sp(1) + u("OK： Excelがインストールされています。"),
    sp(1) + u("NG： Excelがインストールされていません。"),
    u(""),
    u(""),
    u("(5)サンプリング"),
    sp(1) + u("データのサンプリング周期を設定します。"),
    sp(1) + u("サンプリング周期は、1 ～ 3600000ms の間で設定できます。"),
    u(""),
    u(""),
    u("(6)コメントをサブフォルダにして保存する"),
    sp(1) + u("この機能が有効なとき、ログファイルの保存先にサブフォルダを生成して、"),
    sp(1) + u("その中にログファイルを保存します。"),
    sp(1) + u("[開始] で計測を始める度にサブフォルダが生成されます。"),
    sp(1) + u("フォルダ名は、メイン画面で設定したコメントが使用されます。"),
    sp(1) + u("同名のサブフォルダがある場合は、フォルダ名の最後に"),
    sp(1) + u("「-002」、「-003」 と番号が付与されていきます。"),
    sp(1) + u("999に達した場合は、フォルダが生成されることなく、ログファイルはすべて"),
    sp(1) + u("そのフォルダ内に保存されます。"),
    u(""),
    u(""),
    u("(7)ログファイルの保存先"),
    sp(1) + u("ログファイルの保存先を設定することができます。"),
    sp(1) + u("実行ファイルのフォルダ内： 本プログラム (kestrine) と同じフォルダ内に"),
    sp(14) + u(" 保存されます。"),
    sp(14) + u(" そのフォルダに書き込めないとき (インストールした場合など) は、"),
    sp(14) + u(" ~/.local/share/kestrine/logs に保存されます。"),
    sp(1) + u("デスクトップ上： デスクトップ上に保存されます。"),
    sp(1) + u("指定したフォルダ： 指定されたフォルダ内に保存されます。"),
    sp(10) + u(" 指定方法は、保存したいフォルダを"),
    sp(10) + u(" ドラッグ＆ドロップで、アドレス表示欄にドロップします。"),
    sp(10) + u(" フォルダのアイコンをクリックして選ぶこともできます。"),
    u(""),
    u(""),
    u("(8)設定の保存先"),
    sp(1) + u("設定は、本プログラムと同じフォルダに保存されます。"),
    sp(1) + u("そのフォルダに書き込めないとき (インストールした場合など) は、"),
    sp(1) + u("~/.config/kestrine に保存されます。"),
};

// The entry of a bare sp(1) is a line holding one ideographic space, which differs from the empty
// lines elsewhere. The limits told under (20), sixteen characters without comma or square
// brackets, are the ones isUnitText is held to in units_test.cpp, so a change there has to reach
// this text too.
const QStringList kPage2 = {
    u("- Ｃｈ設定（デジタル入力） -"),
    u(""),
    u("(1)デバイス認識"),
    sp(1) + u("デバイス側で設定したChのデバイスについて、"),
    sp(1) + u("認識状態が表示されます。"),
    u(""),
    u("(2)デバイスコメント"),
    sp(1) + u("デバイス共通のコメントを設定します。"),
    sp(1) + u("このコメントはログに記録されます。"),
    u(""),
    u("(3)開始ビット"),
    sp(1) + u("変換するデータ位置の開始ビットを指定します。"),
    sp(1) + u("1 ～ 8 を、10進数で半角入力します (1 が b0、8 が b7)。"),
    u(""),
    u("(4)ビット長さ"),
    sp(1) + u("変換するデータ位置のビット長さを指定します。"),
    sp(1) + u("1 ～ 128 を、10進数で半角入力します。"),
    u(""),
    u("(5)ビット反転"),
    sp(1) + u("取得したデジタルデータのビットを反転します。"),
    u(""),
    u("(6)ビット逆順"),
    sp(1) + u("取得したデジタルデータのビットを逆順に並び替えます。"),
    u(""),
    u("(7)ビット補正"),
    sp(1) + u("データ処理として切り出したビット列の符号処理を行います。"),
    sp(1),
    sp(1) + u("補正なし：　ビットの符号処理を行いません。"),
    sp(1) + u("先頭符号：　1ビット目を符号として扱い、2ビット目を数値として扱います。"),
    sp(1) + u("２の補数：　1ビット目が1の場合、2の補数の処理を行います。"),
    sp(1) + u("単ビット：　ビットが1の数を値として変換します。"),
    u(""),
    u("(8)係数乗算"),
    sp(1) + u("切り出したビットから生成した値に設定した係数を乗算します。"),
    sp(1) + u("係数で割り算がしたい場合は、1/x で計算した小数点を入力します。"),
    u(""),
    u("(9)係数加算"),
    sp(1) + u("係数乗算で変換した値に設定した係数を加算します。"),
    sp(1) + u("係数で引き算がしたい場合は、マイナス値を入力します。"),
    u(""),
    u("(10)小数点丸め"),
    sp(1) + u("チェックを入れると、データの小数点が丸められて表示されます。"),
    u(""),
    u("(11)丸め桁"),
    sp(1) + u("小数点丸めの桁を設定します。"),
    sp(1) + u("1 ～ 10 を、10進数で半角入力します。"),
    u(""),
    u("(12)フォントサイズ"),
    sp(1) + u("データ表示のフォントサイズを 8 ～ 64 で設定します。"),
    sp(1) + u("ch表示を切り替えたときには、初期値に初期化されます。"),
    u(""),
    u("(13)フォント色"),
    sp(1) + u("データ表示のフォント色を設定します。"),
    u(""),
    u("(14)背景色"),
    sp(1) + u("データ表示領域の背景色を設定します。"),
    u(""),
    u("(15)分析"),
    sp(1) + u("チェックを入れると、データの最大値、最小値、平均値が"),
    sp(1) + u("表示されるようになります。"),
    u(""),
    u("(16)ビットコメント"),
    sp(1) + u("ビットごとの表示させるコメントを設定します。"),
    sp(1) + u("表示モードが 「LED表示２」 のときに有効です。"),
    sp(1) + u("このコメントはログに保存されません。"),
    u(""),
    u("(17)ON/OFF反転"),
    sp(1) + u("ビットの0,1とLEDのON,OFFとの結びつけを反転します。"),
    sp(1) + u("ビット反転機能と異なり、ログ出力データには影響がありません。"),
    u(""),
    u("(18)LED色"),
    sp(1) + u("ビットLED表示の表示色を変更します。"),
    u(""),
    u("(19)設定できない値"),
    sp(1) + u("数値の欄に設定できない値を入力すると、欄の横に赤で理由が表示されます。"),
    sp(1) + u("その欄を直すまで、OK を押しても設定は保存されません。"),
    u(""),
    u("(20)単位"),
    sp(1) + u("値のあとに表示する単位 (V、℃、kPa など) を 16 文字まで設定します。"),
    sp(1) +
        u("デジタル値の表示とトレンドに表示され、ログの見出し (ch0 [V]) と配信に記録されます。"),
    sp(1) + u("設定フォルダの units.conf に保存されます。カンマ、角括弧は入力できません。"),
};

// Near the end two adjacent string literals join into one entry, so they make a single long line
// of the page. Several items repeat page 2 under other numbers; a change of wording there usually
// has to be made here as well.
const QStringList kPage3 = {
    u("- Ｃｈ設定（アナログ入力） -"),
    u(""),
    u("(1)デバイス認識"),
    sp(1) + u("デバイス側で設定したChのデバイスについて、"),
    sp(1) + u("認識状態が表示されます。"),
    u(""),
    u("(2)デバイスコメント"),
    sp(1) + u("デバイス共通のコメントを設定します。"),
    sp(1) + u("このコメントはログに記録されます。"),
    u(""),
    u("(3)入力コメント"),
    sp(1) + u("入力ごとの表示させるコメントを設定します。"),
    sp(1) + u("このコメントはログに保存されません。"),
    u(""),
    u("(4)フォントサイズ"),
    sp(1) + u("データ表示のフォントサイズを 8 ～ 64 で設定します。"),
    sp(1) + u("ch表示を切り替えたときには、初期値に初期化されます。"),
    u(""),
    u("(5)フォント色"),
    sp(1) + u("データ表示のフォント色を設定します。"),
    u(""),
    u("(6)背景色"),
    sp(1) + u("データ表示領域の背景色を設定します。"),
    u(""),
    u("(7)係数乗算"),
    sp(1) + u("デバイスから取得したAD変換値に設定した係数を乗算します。"),
    sp(1) + u("係数で割り算がしたい場合は、1/x で計算した小数点を入力します。"),
    u(""),
    u("(8)係数加算"),
    sp(1) + u("係数乗算で変換した値に設定した係数を加算します。"),
    sp(1) + u("係数で引き算がしたい場合は、マイナス値を入力します。"),
    u(""),
    u("(9)小数点丸め"),
    sp(1) + u("チェックを入れると、データの小数点が丸められて表示されます。"),
    u(""),
    u("(10)丸め桁"),
    sp(1) + u("小数点丸めの桁を設定します。"),
    sp(1) + u("1 ～ 10 を、10進数で半角入力します。"),
    u(""),
    u("(11)分析"),
    sp(1) + u("チェックを入れると、データの最大値、最小値、平均値が"),
    sp(1) + u("表示されるようになります。"),
    u(""),
    u("(12)設定できない値"),
    sp(1) + u("数値の欄に設定できない値を入力すると、欄の横に赤で理由が表示されます。"),
    sp(1) + u("その欄を直すまで、OK を押しても設定は保存されません。"),
    u(""),
    u("(13)単位"),
    sp(1) + u("値のあとに表示する単位 (V、℃、kPa など) を 16 文字まで設定します。"),
    sp(1) + u("アナログ値の表示とトレンドに表示され、ログの見出し (Ch0-1 [℃]、入力1 [℃]) "
              "と配信に記録されます。"),
    sp(1) + u("設定フォルダの units.conf に保存されます。カンマ、角括弧は入力できません。"),
};

// The pages use CR LF inside and have no line break after the last line, so splitting at CR LF
// gives exactly the expected entries.
TEST(HelpPages, EveryPageLineByLineWithCrLfAndNoTrailingLine) {
  const QStringList* expected[] = {&kPage1, &kPage2, &kPage3};
  for (int page = 1; page <= 3; ++page) {
    SCOPED_TRACE(page);
    const QString text = helpPage(page);
    EXPECT_FALSE(text.endsWith(QLatin1Char('\n')));
    // Equal counts rule out a stray CR or LF that the split would leave inside a line.
    EXPECT_EQ(text.count(QLatin1Char('\r')), text.count(QLatin1Char('\n')));
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    const QStringList& want = *expected[page - 1];
    // Stops at the shorter list, so a missing or extra line shows as a mismatch with its number
    // instead of an index out of range; the sizes are compared afterwards.
    for (qsizetype i = 0; i < std::min(lines.size(), want.size()); ++i)
      EXPECT_EQ(lines[i].toStdString(), want[i].toStdString()) << "line " << i + 1;
    EXPECT_EQ(lines.size(), want.size());
  }
}

// Page 1 names the folders the program takes for its settings and its logs when its own folder
// cannot be written, as the home folder's "~".
TEST(HelpPages, TheCommonSettingsPageNamesTheFoldersOfAnInstalledProgram) {
  const QString home = u("/home/ann");
  // A system folder that is not writable and holds no settings files sends both places to the home
  // folder. The help text is thus tied to the rule the program follows, and changing one without
  // the other fails here.
  const SettingsPlace place =
      chooseSettingsPlace(u("/usr/lib/kestrine"), false, false, {QString(), QString(), home});
  const QString page = helpPage(1);
  for (const QString& folder : {place.settingsFolder, place.logFolder}) {
    // Needed before the cut below: with the 9 characters of /home/ann removed,
    // /home/ann/.config/kestrine becomes ~/.config/kestrine.
    ASSERT_TRUE(folder.startsWith(home + u'/')) << folder.toStdString();
    EXPECT_TRUE(page.contains(u'~' + folder.mid(home.size()) + u(" に保存されます。")))
        << folder.toStdString();
  }
}

// 0 and 4 lie directly outside the valid range 1 to 3. The answer is an empty text, not the
// nearest page.
TEST(HelpPages, OtherNumbersHaveNoPage) {
  for (int page : {0, 4, -1, 101}) EXPECT_TRUE(helpPage(page).isEmpty()) << page;
}

// Continuations line up under the label's text whatever mix of half- and full-width characters
// the label has.
TEST(HelpPages, ContinuationIndentFollowsTheLabelWidth) {
  // The indent is the label's width in half-width units, with the colon and the blank after it
  // included: one ideographic space for every two units and an ordinary blank for an odd one left
  // over. A line without a full-width colon has no label and gives an empty indent.
  struct Case {
    const char* line;
    QString indent;
  };
  const Case cases[] = {
      {"AB： x", sp(2) + u(" ")},  // 2 + 2 + 1 halves
      {"ABC： x", sp(3)},          // 3 + 2 + 1
      {"表示：　x", sp(4)},        // 4 + 2 + 2
      {"ｶﾅ：x", sp(2)},            // half-width katakana count one
      {"no label here", QString()},
  };
  for (const Case& c : cases) EXPECT_EQ(continuationIndent(u(c.line)), c.indent) << c.line;
}

// HelpWizard is used through static calls and keeps its window between them, so what one test
// leaves there would be seen by the next. The fixture sets the owner before each test and clears
// everything after it.
class HelpWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    device_.Param_ALL_Clear();
    owner_.resize(600, 400);
    HelpWizard::setOwner(&owner_, &device_);
  }
  void TearDown() override {
    // The window goes first, then the pointers to owner and device, and both happen while these
    // members still exist. Without the unloading, a test that expects no window at its start would
    // find an old one.
    HelpWizard::Unload();
    HelpWizard::setOwner(nullptr, nullptr);
  }

  ELM327_Info device_;
  QWidget owner_;
};

TEST_F(HelpWindow, ShowsThePageTopmostWithItsCaption) {
  HelpWizard::View_Help(1);
  FormHelp* help = HelpWizard::helpWindow();
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->isVisible());
  // Version and caption are separated by two ideographic spaces, which are easily lost in editing.
  EXPECT_EQ(help->windowTitle(), u("ケストリン Ver1.11　　ヘルプ"));
  EXPECT_TRUE(help->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(help->TB_View->isReadOnly());
  // The text field gives its lines back with a plain LF between them, unlike the CR LF of
  // helpPage, hence the different split.
  EXPECT_EQ(help->TB_View->toPlainText().split(QLatin1Char('\n')), kPage1);
  EXPECT_EQ(help->size(), QSize(434, 306));
}

TEST_F(HelpWindow, AnotherPageReplacesTheTextInPlace) {
  HelpWizard::View_Help(1);
  FormHelp* help = HelpWizard::helpWindow();
  // Moved away from the place it was given, so that a window placed anew for page 2 would be
  // noticed.
  help->move(help->pos() + QPoint(37, 21));
  const QPoint where = help->pos();
  HelpWizard::View_Help(2);
  // The same object, not just an equal one: pointers to the window stay good when the page
  // changes.
  EXPECT_EQ(HelpWizard::helpWindow(), help);
  EXPECT_EQ(help->TB_View->toPlainText().split(QLatin1Char('\n')), kPage2);
  EXPECT_EQ(help->pos(), where);
}

// An invalid number neither creates a window nor disturbs an open one: after page 3, asking for 7
// leaves page 3 in view.
TEST_F(HelpWindow, InvalidPagesAreIgnored) {
  for (int16_t page : {0, 4, -3}) HelpWizard::View_Help(page);
  EXPECT_EQ(HelpWizard::helpWindow(), nullptr);
  HelpWizard::View_Help(3);
  HelpWizard::View_Help(7);
  EXPECT_EQ(HelpWizard::helpWindow()->TB_View->toPlainText().split(QLatin1Char('\n')), kPage3);
}

// A wrapped line would break the continuation lines' alignment under their label: every line of
// every page stays one line, and the field scrolls sideways to the end of the widest.
TEST_F(HelpWindow, LinesAreNeverWrappedAndTheFieldScrollsSideways) {
  for (int16_t page : {1, 2, 3}) {
    SCOPED_TRACE(page);
    HelpWizard::View_Help(page);
    QPlainTextEdit* view = HelpWizard::helpWindow()->TB_View;
    QAbstractTextDocumentLayout* layout = view->document()->documentLayout();
    qreal widest = 0;
    // Each text block is one line of the page, so a line count above 1 in its layout means that it
    // was wrapped.
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
      widest = std::max(widest, layout->blockBoundingRect(block).width());
      EXPECT_EQ(block.layout()->lineCount(), 1) << block.text().toStdString();
    }
    const QScrollBar* sideways = view->horizontalScrollBar();
    // Scrolled fully to the right, the field shows the text up to maximum + viewport width, so
    // this sum has to reach the widest line. The cast drops a fraction of a pixel.
    EXPECT_GE(sideways->maximum() + view->viewport()->width(), static_cast<int>(widest));
  }
  // Page 1 has lines wider than the field.
  HelpWizard::View_Help(1);
  EXPECT_TRUE(HelpWizard::helpWindow()->TB_View->horizontalScrollBar()->isVisible());
}

TEST_F(HelpWindow, OkAndTheDialogsHideItButKeepItLoaded) {
  // Hiding must not create the window as a side effect, and it must cope with there being none.
  HelpWizard::Hide_Help();  // nothing loaded: nothing happens
  EXPECT_EQ(HelpWizard::helpWindow(), nullptr);

  HelpWizard::View_Help(2);
  FormHelp* help = HelpWizard::helpWindow();
  help->Bt_Close->click();
  EXPECT_FALSE(help->isVisible());
  // Closing hides the window without destroying it, so the pointer taken above may still be used
  // and the next call shows the same object again.
  EXPECT_EQ(HelpWizard::helpWindow(), help);

  HelpWizard::View_Help(2);
  EXPECT_TRUE(help->isVisible());
  HelpWizard::Hide_Help();
  EXPECT_FALSE(help->isVisible());
  EXPECT_EQ(HelpWizard::helpWindow(), help);
}

TEST_F(HelpWindow, TakesTheKeyboardAndEscapeOrEnterHidesIt) {
  // The fixture leaves the owner hidden, but the end of each round needs a visible window to take
  // the activation back.
  owner_.show();
  for (const auto& [key, modifiers] : {std::pair{Qt::Key_Escape, Qt::NoModifier},
                                       {Qt::Key_Return, Qt::NoModifier},
                                       {Qt::Key_Enter, Qt::KeypadModifier}}) {
    HelpWizard::View_Help(3);
    FormHelp* help = HelpWizard::helpWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(help));
    // The page has the keyboard: the arrows scroll it, Tab goes on to OK.
    EXPECT_EQ(QApplication::focusWidget(), help->TB_View);
    // Tab has to leave the page field instead of being kept there as text input; otherwise OK
    // could not be reached by keyboard.
    QTest::keyClick(help->TB_View, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), help->Bt_Close);
    QTest::keyClick(help->Bt_Close, Qt::Key_Tab);
    // Goes to whichever widget has the focus after the second Tab, so closing is not tied to the
    // focus being on OK.
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    EXPECT_FALSE(help->isVisible()) << "key " << key;
    // The window system hands the keyboard to the window below, the monitor window.
    owner_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&owner_));
  }
}

// The result lists indexes into places, not rectangles. Sorting by the top edge alone would fail
// the first case: tops 10, 12 and 8 would give {2, 0, 1}, whereas one row read from the left gives
// {2, 1, 0}.
TEST(ReadingOrder, RowsFromTheTopLeftToRightWithinARow) {
  struct Case {
    const char* what;
    std::vector<QRect> places;
    std::vector<int> order;
  };
  const Case cases[] = {
      {"one row given right to left",
       {{200, 10, 50, 20}, {100, 12, 50, 20}, {0, 8, 50, 20}},
       {2, 1, 0}},
      // An icon set a little higher than the boxes of a row belongs to that row.
      {"an icon a little higher joins the row of the boxes",
       {{0, 50, 80, 20}, {100, 52, 80, 20}, {0, 90, 80, 20}, {300, 45, 20, 20}},
       {0, 1, 3, 2}},
      {"a column", {{0, 60, 10, 10}, {0, 30, 10, 10}, {0, 0, 10, 10}}, {2, 1, 0}},
      {"nothing", {}, {}},
  };
  // In the icon case the top edges are 50, 52, 90 and 45. The icon at 45 overlaps the first row in
  // height and stands furthest to the right, so it comes third, before the box at 90.
  for (const Case& c : cases) EXPECT_EQ(readingOrder(c.places), c.order) << c.what;
}

// A help window of 440 x 330 beside a dialog whose buttons are keepClear.
TEST(HelpPlacement, BesideTheDialogOnTheScreenMovingTheDialogAsideWhereNeeded) {
  const QSize help(440, 330);
  // Buttons along the lower right of a dialog.
  const auto buttons = [](const QRect& dialog) {
    // QRect::right() and bottom() name the last pixel inside. The dialog at (700, 300) with 520 x
    // 360 ends at (1219, 659), so its buttons start at (979, 619).
    return QRect(dialog.right() - 240, dialog.bottom() - 40, 230, 28);
  };
  const QRect fullHd(0, 0, 1920, 1080);
  // 1366 x 768 less a task bar.
  const QRect laptop(0, 0, 1366, 738);
  // Both expected points are top left corners. Where dialogMovedTo equals the corner of dialog,
  // the dialog has to stay where it is.
  struct Case {
    const char* where;
    QRect screen;
    QRect dialog;
    QPoint window;
    QPoint dialogMovedTo;
  };
  // The first row ends at 700 + 520 = 1220, and 440 more still fits 1920. The second has no room
  // on the right and goes to 1400 - 440 = 960. In the third, 900 + 330 passes 1080, so the window
  // moves up to 750. The wide dialogs leave no room at either side: below is 100 + 400 = 500,
  // above is 700 - 330 = 370.
  const Case cases[] = {
      {"right", fullHd, {700, 300, 520, 360}, {1220, 300}, {700, 300}},
      {"left, at the right edge", fullHd, {1400, 300, 520, 360}, {960, 300}, {1400, 300}},
      {"left, moved up onto the screen", fullHd, {1300, 900, 500, 150}, {860, 750}, {1300, 900}},
      {"below a wide dialog", fullHd, {100, 100, 1800, 400}, {100, 500}, {100, 100}},
      {"above a wide dialog at the bottom", fullHd, {100, 700, 1800, 360}, {100, 370}, {100, 700}},
      // The channel dialog centred at 1366 x 768 leaves room on no side: it moves left by the
      // little the help window lacks on its right.
      {"laptop: the centred dialog moves aside", laptop, {353, 74, 660, 590}, {926, 74}, {266, 74}},
      {"laptop: dialog at the left edge, window right",
       laptop,
       {0, 74, 660, 590},
       {660, 74},
       {0, 74}},
      // A tall narrow screen: the least move is up, with the window below.
      {"tall screen: the dialog moves up",
       {0, 0, 800, 1200},
       {100, 200, 600, 800},
       {100, 870},
       {100, 70}},
  };
  for (const Case& c : cases) {
    // In the laptop case the dialog ends at 353 + 660 = 1013, and 1013 + 440 is 87 more than 1366,
    // so it moves left to 266 and the window starts at 926. On the tall screen 1000 + 330 is 130
    // too much, so the dialog goes up from 200 to 70.
    const BesidePlacement placed = placeBeside(help, c.dialog, buttons(c.dialog), c.screen);
    EXPECT_EQ(placed.window, c.window)
        << c.where << ": window at " << placed.window.x() << "," << placed.window.y();
    EXPECT_EQ(placed.dialog, c.dialogMovedTo)
        << c.where << ": dialog at " << placed.dialog.x() << "," << placed.dialog.y();
    const QRect window(placed.window, help);
    // The size is taken over unchanged, as a placement may move the dialog but not resize it.
    const QRect dialog(placed.dialog, c.dialog.size());
    EXPECT_TRUE(c.screen.contains(window)) << c.where;
    EXPECT_TRUE(c.screen.contains(dialog)) << c.where;
    // Windows that touch do not intersect: a dialog at 700 with width 520 has its last column at
    // 1219, and the window begins at 1220.
    EXPECT_FALSE(window.intersects(dialog)) << c.where;
  }

  // A screen too small for both side by side: the dialog stays, and the window covers none of
  // the buttons and the least of the dialog.
  const QRect small(0, 0, 800, 600);
  // With the first dialog neither 517 + 440 fits into 800 nor 355 + 330 into 600, so moving it
  // would not help. The second fills the screen, so an overlap cannot be avoided and clear buttons
  // are what remains to be kept.
  for (const QRect& dialog : {QRect(142, 135, 517, 355), QRect(0, 0, 800, 600)}) {
    const BesidePlacement placed = placeBeside(help, dialog, buttons(dialog), small);
    EXPECT_EQ(placed.dialog, dialog.topLeft());
    EXPECT_TRUE(small.contains(QRect(placed.window, help)));
    EXPECT_FALSE(QRect(placed.window, help).intersects(buttons(dialog)));
  }
  // At the top left the window covers 298 x 195 pixels of the dialog, at the top right 299 x 195,
  // and more in the lower corners. The first is the least, and the buttons, which start at (418,
  // 449), stay clear of it.
  EXPECT_EQ(placeBeside(help, {142, 135, 517, 355}, buttons({142, 135, 517, 355}), small).window,
            QPoint(0, 0));
}

}  // namespace
}  // namespace kestrine
