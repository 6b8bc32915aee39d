/*
 * Finds the connected USB-IO boards and writes the configuration into them at the operator's
 * request. The buttons enforce the order: search creates the device object and counts the boards,
 * and only a count above zero enables write. write asks for confirmation, reports how many boards
 * took the settings and then locks both buttons, so another round needs a new dialog. Closing
 * releases the device object and enables the owner window again.
 */
#include "dialogs/form_frash_write.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>

#include "common/twips.h"
#include "devices/usb_io_if.h"
#include "look/window_keys.h"
#include "settings/elm327_info.h"

namespace kestrine {

namespace {

constexpr double kBoardPointSize = 7.5;

const QString kBoardText = QStringLiteral(
    "本ソフトウェアで使用するための設定を書き込む USB-IO\r\nを検索します。\r\n"
    "設定を書き込みたくない USB-IO は、パソコンとの接続を\r\n切り離してください。\r\n");
const QString kConfirmText = QStringLiteral(
    "接続されているすべてのUSB IOに、\r\n設定データを書き込みます。\r\nよろしいですか？");
const QString kUnplugText =
    QStringLiteral("パソコンからすべてのUSB IOを抜き、\r\n使用する場合は再び接続してください｡ ");

QPushButton* makeButton(QWidget* parent, const char* name, const QString& text, QRect place) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QLatin1String(name));
  button->setGeometry(place);
  return button;
}

}  // namespace

// Zero and negative counts both read as no device found.
QString flashSearchResultText(int found) {
  if (found <= 0) return QStringLiteral("機器がみつかりません");
  return QStringLiteral("接続されているUSB IO ・・・ ") + QString::number(found) +
         QStringLiteral("台");
}

// With 3 of 3 written the text names 3 boards completed; with 2 of 3 it names 2 completed and 3 -
// 2 = 1 failed.
QString flashWriteResultText(int written, int found) {
  if (written == found) return QString::number(found) + QStringLiteral("台、書き込み完了");
  return QString::number(written) + QStringLiteral("台、書き込み完了。") +
         QString::number(found - written) + QStringLiteral("台、失敗しました。");
}

// The window has no Qt parent, so it is a top-level window of its own. The owner is kept only as a
// guarded pointer, which turns null if that window is destroyed first.
FormFrashWrite::FormFrashWrite(const ELM327_Info& device, QWidget* owner,
                               MessageBoxHandler showMessage)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint),
      obj_Form(owner),
      device_(device),
      show_message_(std::move(showMessage)) {
  setObjectName(QStringLiteral("FormFrashWrite"));
  setWindowTitle(QStringLiteral("マイコン設定書込 (USB-IO)"));
  // Closing also deletes the dialog, so a pointer to it must not be used after that.
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedSize(twipsSize(4425, 3075));

  TB_Board1 = new QPlainTextEdit(this);
  TB_Board1->setObjectName(QStringLiteral("TB_Board1"));
  TB_Board1->setGeometry(twipsRect(0, 15, 4395, 795));
  TB_Board1->setReadOnly(true);
  // A notice to read, not a stop on the way to the buttons.
  TB_Board1->setFocusPolicy(Qt::NoFocus);
  // The box is sized for the four lines of the notice.
  TB_Board1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  TB_Board1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A narrow margin leaves the room in the small box to the text.
  TB_Board1->document()->setDocumentMargin(1);
  QFont small;
  small.setPointSizeF(kBoardPointSize);
  TB_Board1->setFont(small);
  TB_Board1->setPlainText(kBoardText);

  Bt_Search =
      makeButton(this, "Bt_Search", QStringLiteral("検索"), twipsRect(1275, 840, 1680, 420));
  Lb_SearchResult = new QLabel(this);
  Lb_SearchResult->setObjectName(QStringLiteral("Lb_SearchResult"));
  Lb_SearchResult->setGeometry(twipsRect(375, 1410, 3660, 225));
  Bt_Write =
      makeButton(this, "Bt_Write", QStringLiteral("設定書込み"), twipsRect(1275, 1755, 1680, 420));
  // Nothing to write to until a search has found a board.
  Bt_Write->setEnabled(false);
  Bt_OK = makeButton(this, "Bt_OK", QStringLiteral("閉じる"), twipsRect(1260, 2550, 1695, 420));

  connect(Bt_Search, &QPushButton::clicked, this, &FormFrashWrite::search);
  connect(Bt_Write, &QPushButton::clicked, this, &FormFrashWrite::write);
  connect(Bt_OK, &QPushButton::clicked, this, &QWidget::close);
  // Its one closing button 閉じる stands for both OK and キャンセル.
  bindDialogKeys(*this, Bt_OK, Bt_OK);
}

// Defined here, where USB_IO_IF is a complete type, as the unique_ptr needs to delete it. Deleting
// the dialog without closing it releases the device object this way.
FormFrashWrite::~FormFrashWrite() = default;

// May be repeated: the same device object is cleared and searched again, and a search that finds
// nothing disables the write button once more.
void FormFrashWrite::search() {
  if (!io_) io_ = std::make_unique<USB_IO_IF>();
  io_->Param_ALL_Clear();
  io_->searchDevice();
  Lb_SearchResult->setText(flashSearchResultText(io_->FindDevice));
  Bt_Write->setEnabled(io_->FindDevice > 0);
}

void FormFrashWrite::write() {
  if (!io_) return;
  const QMessageBox::StandardButton answer =
      show_message_({this, QMessageBox::Warning, device_.Application_title, kConfirmText,
                     QMessageBox::Ok | QMessageBox::Cancel});
  // Any answer but OK leaves the boards, the label and the buttons untouched.
  if (answer != QMessageBox::Ok) return;
  const int written = io_->setting_writeDevice();
  Lb_SearchResult->setText(flashWriteResultText(written, io_->FindDevice));
  // Once, when a board took the settings and is to be unplugged; closing does not say it again.
  if (written > 0) showUnplugMessage();
  // Reached even when no board took the settings, so a failed write is not retried from the same
  // dialog.
  Bt_Search->setEnabled(false);
  Bt_Write->setEnabled(false);
}

void FormFrashWrite::showUnplugMessage() {
  show_message_(
      {this, QMessageBox::Warning, device_.Application_title, kUnplugText, QMessageBox::Ok});
}

// The base class decides first; if the close is refused, the device object is kept and the owner
// stays disabled. The device object is released before the owner is enabled, so the operator
// cannot work in that window while it still exists.
void FormFrashWrite::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (!event->isAccepted()) return;
  io_.reset();
  if (obj_Form) obj_Form->setEnabled(true);
}

}  // namespace kestrine
