#include "form_help.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

#include "common/twips.h"
#include "help_pages.h"
#include "look/help_request.h"
#include "look/window_keys.h"
#include "look/window_placement.h"
#include "settings/elm327_info.h"
#include "shell_resources.h"

namespace kestrine {

namespace {

constexpr QSize kWindowSize = twipsSize(6510, 4590);
constexpr QRect kTextView = twipsRect(75, 120, 6345, 3990);
constexpr QRect kCloseButton = twipsRect(5280, 4200, 1110, 345);

struct HelpState {
  QPointer<QWidget> owner;
  const ELM327_Info* device = nullptr;
  QPointer<FormHelp> form;
};

HelpState& state() {
  static HelpState s;
  return s;
}

}  // namespace

FormHelp::FormHelp(const ELM327_Info& device, QWidget* owner)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                           Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      owner_(owner) {
  setObjectName(QStringLiteral("FormHelp"));
  setWindowTitle(device.Application_title + QStringLiteral("　　ヘルプ"));
  setFixedSize(kWindowSize);
  setFont(gothicFont());

  TB_View = new QPlainTextEdit(this);
  TB_View->setObjectName(QStringLiteral("TB_View"));
  TB_View->setGeometry(kTextView);
  TB_View->setReadOnly(true);
  TB_View->setFrameShape(QFrame::NoFrame);
  TB_View->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // A wrapped line would break the alignment of the continuation lines under their label: lines
  // stay whole and the field scrolls sideways.
  TB_View->setLineWrapMode(QPlainTextEdit::NoWrap);
  TB_View->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The continuation lines are lined up in full-width units: a fixed-pitch font keeps them so.
  TB_View->setFont(fixedGothicFont());

  Bt_Close = new QPushButton(QStringLiteral("OK"), this);
  Bt_Close->setObjectName(QStringLiteral("Bt_Close"));
  Bt_Close->setGeometry(kCloseButton);
  connect(Bt_Close, &QPushButton::clicked, this, &QWidget::hide);
  // Tab leaves the text for the button instead of typing into it.
  TB_View->setTabChangesFocus(true);
  bindCloseKeys(*this, [this] { closeByKey(); });
}

void FormHelp::showText(const QString& text, QWidget* beside, const QRect& keepClear) {
  TB_View->setPlainText(text);
  const bool hidden = !isVisible();
  if (!placed_) {
    placed_ = true;
    moveCentred(*this, owner_);
  }
  if (hidden && beside) {
    beside_ = beside;
    placeBesideDialog(*beside, keepClear);
  }
  showFocused(*this, TB_View);
}

void FormHelp::placeBesideDialog(QWidget& dialog, const QRect& keepClear) {
  // Before the window system has framed this window its frame is unknown: it gets one like the
  // dialog's, so that its title bar is counted on the screen too.
  const bool framed = frameGeometry() != geometry();
  const QWidget& like = framed ? static_cast<const QWidget&>(*this) : dialog;
  const QPoint clientOffset = like.geometry().topLeft() - like.frameGeometry().topLeft();
  const QSize frame = size() + (like.frameGeometry().size() - like.size());
  const QRect dialogPlace = dialog.frameGeometry();
  const BesidePlacement placement =
      placeBeside(frame, dialogPlace, keepClear, dialog.screen()->availableGeometry());
  if (placement.dialog != dialogPlace.topLeft()) dialog.move(placement.dialog);
  // Placed by its inside: a hidden window moved by its frame comes back with its inside there
  // on some window systems, its title bar then off the place.
  setGeometry(QRect(placement.window + clientOffset, size()));
}

void FormHelp::closeByKey() {
  hide();
  // The keyboard goes back to the dialog the page was asked for from.
  if (beside_ && beside_->isVisible()) beside_->activateWindow();
}

namespace HelpWizard {

void setOwner(QWidget* obj_Form, const ELM327_Info* device) {
  state().owner = obj_Form;
  state().device = device;
  // The settings dialogs ask through the shared hook, so they need nothing of the shell.
  setHelpHandlers({&View_Help, &Hide_Help});
}

void View_Help(int16_t page, QWidget* beside, const QRect& keepClear) {
  if (page < 1 || page > 3) return;
  HelpState& s = state();
  if (!s.device) return;
  if (!s.form) s.form = new FormHelp(*s.device, s.owner);
  s.form->showText(helpPage(page), beside, keepClear);
}

void Hide_Help() {
  if (FormHelp* form = state().form; form && form->isVisible()) form->hide();
}

FormHelp* helpWindow() {
  return state().form;
}

void Unload() {
  delete state().form;
}

}  // namespace HelpWizard

}  // namespace kestrine
