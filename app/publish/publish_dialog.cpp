/*
 * Shows the publishing settings as a form, turns the form into a PublishSettings and back, and
 * stores it or tries it against the broker. The constructor fills the fields from the file.
 * settings() reads them for both save() and testConnection(), so a test uses what is typed, saved
 * or not. The test blocks on worker_, and its outcome comes back to the window's thread as a
 * queued call that fills the result line and enables the button again.
 */
#include "publish_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <thread>

#include "publish/mqtt_publisher.h"

namespace kestrine::publish {

namespace {

QLineEdit* addField(QFormLayout* form, const char* name, const QString& caption) {
  // Made without a parent: the form's layout hands it to the dialog, which then deletes it.
  auto* field = new QLineEdit;
  field->setObjectName(QLatin1String(name));
  form->addRow(caption, field);
  return field;
}

}  // namespace

PublishDialog::PublishDialog(QString confPath, QWidget* parent)
    : QDialog(parent), confPath_(std::move(confPath)) {
  setObjectName(QStringLiteral("FormPublish"));
  setWindowTitle(QStringLiteral("配信設定"));
  auto* form = new QFormLayout;
  url_ = addField(form, "TB_Url", QStringLiteral("ブローカー (mqtt:// または mqtts://)"));
  station_ = addField(form, "TB_Station", QStringLiteral("ステーション名"));
  username_ = addField(form, "TB_Username", QStringLiteral("ユーザー名"));
  passwordFile_ = addField(form, "TB_PasswordFile", QStringLiteral("パスワードファイル"));
  caFile_ = addField(form, "TB_CaFile", QStringLiteral("CA 証明書"));
  clientCert_ = addField(form, "TB_ClientCert", QStringLiteral("クライアント証明書"));
  clientKey_ = addField(form, "TB_ClientKey", QStringLiteral("クライアント鍵"));
  format_ = new QComboBox;
  format_->setObjectName(QStringLiteral("CB_Format"));
  // The order counts: settings() and setSettings() go by index, 0 for JSON and 1 for Sparkplug.
  format_->addItems({QStringLiteral("json"), QStringLiteral("sparkplug")});
  form->addRow(QStringLiteral("形式"), format_);
  group_ = addField(form, "TB_Group", QStringLiteral("Sparkplug グループ"));
  backlogMb_ = addField(form, "TB_BacklogMb", QStringLiteral("保持上限 [MB]"));
  result_ = new QLabel;
  result_->setObjectName(QStringLiteral("Lb_Result"));
  result_->setWordWrap(true);
  test_ = new QPushButton(QStringLiteral("接続テスト"));
  test_->setObjectName(QStringLiteral("Bt_Test"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  // ActionRole emits neither accepted nor rejected, so a test leaves the window open.
  buttons->addButton(test_, QDialogButtonBox::ActionRole);
  connect(test_, &QPushButton::clicked, this, &PublishDialog::testConnection);
  // Ok leads to save() rather than accept(), so a failed write keeps the window and what was
  // typed.
  connect(buttons, &QDialogButtonBox::accepted, this, &PublishDialog::save);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(result_);
  layout->addWidget(buttons);
  // Last, because it writes into fields that must exist by then.
  setSettings(loadPublishSettings(confPath_));
}

PublishSettings PublishDialog::settings() const {
  PublishSettings settings;
  settings.url = url_->text().trimmed();
  settings.station = station_->text().trimmed();
  settings.username = username_->text().trimmed();
  settings.passwordFile = passwordFile_->text().trimmed();
  settings.caFile = caFile_->text().trimmed();
  settings.clientCert = clientCert_->text().trimmed();
  settings.clientKey = clientKey_->text().trimmed();
  settings.format = format_->currentIndex() == 1 ? PayloadFormat::Sparkplug : PayloadFormat::Json;
  settings.group = group_->text().trimmed();
  // An emptied group falls back to this name, so a saved file does not carry an empty one.
  if (settings.group.isEmpty()) settings.group = QStringLiteral("kestrine");
  bool ok = false;
  const qlonglong backlog = backlogMb_->text().trimmed().toLongLong(&ok);
  // Text that is no whole number, or is 0 or negative, leaves the default of PublishSettings in
  // place without a message.
  if (ok && backlog > 0) settings.backlogMb = backlog;
  return settings;
}

void PublishDialog::setSettings(const PublishSettings& settings) {
  url_->setText(settings.url);
  station_->setText(settings.station);
  username_->setText(settings.username);
  passwordFile_->setText(settings.passwordFile);
  caFile_->setText(settings.caFile);
  clientCert_->setText(settings.clientCert);
  clientKey_->setText(settings.clientKey);
  format_->setCurrentIndex(settings.format == PayloadFormat::Sparkplug ? 1 : 0);
  group_->setText(settings.group);
  backlogMb_->setText(QString::number(settings.backlogMb));
}

QString PublishDialog::testResult() const {
  return result_->text();
}

QString PublishDialog::testResultDetails() const {
  return result_->toolTip();
}

void PublishDialog::testConnection() {
  // Assigning to a std::thread that is still joinable ends the program, so the previous one is
  // joined even if its work is long done. The disabled button keeps a click from waiting here; a
  // direct call during a test would wait.
  if (worker_.joinable()) worker_.join();
  test_->setEnabled(false);
  result_->setText(QStringLiteral("接続しています…"));
  // The attempt blocks: it runs beside the window, which hears of its end by a queued call (one
  // that Qt drops if the window is gone by then; the destructor waits for the thread).
  worker_ = std::thread([this, settings = settings()] {
    // The capture copied the settings on the window's thread, so no widget is read from this one.
    const publish::Reason reason = publish::testConnection(settings, std::chrono::seconds(5));
    QMetaObject::invokeMethod(
        this,
        [this, reason] {
          result_->setText(reason.isEmpty() ? QStringLiteral("接続できました。")
                                            : QStringLiteral("接続できません: ") + reason.shown);
          // The system's own words, for whoever looks after the broker.
          result_->setToolTip(reason.system);
          test_->setEnabled(true);
          // Emitted last, so a listener finds the result line filled and the button enabled.
          emit testFinished();
        },
        Qt::QueuedConnection);
  });
}

PublishDialog::~PublishDialog() {
  // The thread still uses `this` to queue its result, so it must end before the object does.
  // Closing during a test can therefore block for about the test's five seconds.
  if (worker_.joinable()) worker_.join();
}

void PublishDialog::save() {
  QString error;
  if (!savePublishSettings(confPath_, settings(), &error)) {
    result_->setText(QStringLiteral("保存できません: ") + error);
    return;
  }
  accept();
}

}  // namespace kestrine::publish
