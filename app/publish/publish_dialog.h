// The window "配信設定": edits publish.conf and tries a connection with what is typed. The
// password itself never appears here: only the name of the file that holds it.
#pragma once

#include <QDialog>
#include <QString>
#include <thread>

#include "publish/publish_settings.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kestrine::publish {

class PublishDialog : public QDialog {
  Q_OBJECT

 public:
  PublishDialog(QString confPath, QWidget* parent = nullptr);
  ~PublishDialog() override;

  PublishSettings settings() const;
  void setSettings(const PublishSettings& settings);
  // The connection test's result line.
  QString testResult() const;
  // The broker's or the system's own words for a failed test (the result's tooltip).
  QString testResultDetails() const;

 public slots:
  // Tries the typed settings on a thread of its own; the result line tells how it went.
  void testConnection();
  // Saves publish.conf and closes; a file the disk refuses is named in the result line.
  void save();

 signals:
  void testFinished();

 private:
  QString confPath_;
  QLineEdit* url_ = nullptr;
  QLineEdit* station_ = nullptr;
  QLineEdit* username_ = nullptr;
  QLineEdit* passwordFile_ = nullptr;
  QLineEdit* caFile_ = nullptr;
  QLineEdit* clientCert_ = nullptr;
  QLineEdit* clientKey_ = nullptr;
  QComboBox* format_ = nullptr;
  QLineEdit* group_ = nullptr;
  QLineEdit* backlogMb_ = nullptr;
  QLabel* result_ = nullptr;
  QPushButton* test_ = nullptr;
  // The connection test's thread; touches no member but through the queued call.
  std::thread worker_;
};

}  // namespace kestrine::publish
