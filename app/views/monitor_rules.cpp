/*
 * Decides when a start is refused and when a spreadsheet log is written, and words the log
 * messages, from the arguments alone and without keeping state.
 */
#include "views/monitor_rules.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "settings/elm327_info.h"

namespace kestrine {

bool refusesStart(const QString& trimmedComment, const ELM327_Info& device) {
  // An empty comment is refused only while the subfolder setting is 1; with other values a start
  // needs no comment.
  return trimmedComment.isEmpty() && device.t_LogSave_subFolder == 1;
}

QString storedComment(const QString& trimmedComment) {
  return trimmedComment.left(kMaxCommentLength);
}

bool logsToSpreadsheet(const ELM327_Info& device) {
  return device.t_LogSave_Enable == 1 && device.ExcelInstallCheck == 1 &&
         device.t_LogSaveFormat == 1;
}

QString lastLogStatusText(const QString& lastWritten, const QString& lastFailed) {
  // Either path may be empty: join puts the separator only between two parts, and with neither the
  // text is empty.
  QStringList parts;
  if (!lastWritten.isEmpty()) {
    const QFileInfo file(lastWritten);
    parts << QStringLiteral("ログ保存: ") + file.fileName() + QStringLiteral("　フォルダ: ") +
                 QDir::toNativeSeparators(file.absolutePath());
  }
  if (!lastFailed.isEmpty())
    parts << QStringLiteral("ログ出力失敗: ") + QFileInfo(lastFailed).fileName();
  return parts.join(QStringLiteral("　"));
}

QString logFailureText(const std::vector<LogFailure>& failures) {
  QString text = QStringLiteral("ログファイルを保存できませんでした。");
  for (const LogFailure& failure : failures)
    text += QStringLiteral("\n\n") + failure.path + QStringLiteral("\n") + failure.reason;
  return text;
}

}  // namespace kestrine
