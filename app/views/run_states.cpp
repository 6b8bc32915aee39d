/*
 * Turns plain state structs into the items of the state strip: a short text, longer details and a
 * level. The item functions keep nothing between calls and touch no widget, so the same state
 * gives an equal item, which StateStrip::show relies on to skip repeated ones. Where several
 * conditions hold at once, the later and graver one decides the level while the text keeps the
 * earlier parts. sameShape serves StatusLine instead, comparing texts with their digits masked.
 */
#include "views/run_states.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <cmath>

namespace kestrine {

namespace {

QString formatName(int32_t format) {
  switch (format) {
    case 1:
      return QStringLiteral("Excel");
    case 2:
      return QStringLiteral("CSV");
    default:
      return QStringLiteral("形式なし");
  }
}

QString leafName(const QString& path) {
  // A path ending in a slash has no file name, so "C:/logs/" is shown whole rather than as
  // nothing.
  const QString leaf = QFileInfo(path).fileName();
  return leaf.isEmpty() ? QDir::toNativeSeparators(path) : leaf;
}

QString milliseconds(double ms) {
  // lround rounds halves away from zero: 12.5 becomes "13 ms".
  return QString::number(std::lround(ms)) + QStringLiteral(" ms");
}

// Each run of digits counts as one mark, so a count that gained a digit is the same text.
QString withoutNumbers(const QString& text) {
  // Only the first digit of a run writes the mark: "9 行" and "10 行" both become "# 行", while "1.5"
  // becomes "#.#" and so differs from "2".
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i)
    if (!text[i].isDigit())
      out += text[i];
    else if (i == 0 || !text[i - 1].isDigit())
      out += u'#';
  return out;
}

}  // namespace

QString deviceName(int number) {
  return QStringLiteral("ch") + QString::number(number);
}

StateItem logItem(const LogState& state) {
  if (!state.enabled)
    return {QStringLiteral("ログ: なし"),
            QStringLiteral("ログ出力は無効です。ログファイルは書かれません。\n"
                           "共通設定の「ログ出力」で有効にできます。"),
            StateLevel::Off};
  StateItem item;
  item.level = StateLevel::Good;
  item.text = QStringLiteral("ログ: ") + formatName(state.format);
  QStringList details{QStringLiteral("形式: ") + formatName(state.format)};
  // The order ranks what the short text can say: a failed write first, then the folder of a
  // running log, then the last file written. Only the first that applies is shown.
  if (!state.failure.isEmpty()) {
    item.level = StateLevel::Fault;
    item.text += QStringLiteral(" 書込失敗: ") + leafName(state.failedFile);
  } else if (state.running && !state.folder.isEmpty()) {
    // Files are named when they are written; while one fills, its folder is what is known.
    item.text += QStringLiteral(" → ") + leafName(state.folder) + u'/';
  } else if (!state.lastFile.isEmpty()) {
    item.text += u' ' + leafName(state.lastFile);
  }
  // The details don't follow that ranking. After a failed write, the folder and the last file that
  // did get written are still listed here.
  if (!state.folder.isEmpty())
    details << QStringLiteral("フォルダ: ") + QDir::toNativeSeparators(state.folder);
  if (state.running) details << QStringLiteral("この実行で記録した行: %1").arg(state.rows);
  if (!state.lastFile.isEmpty())
    details << QStringLiteral("最後に書いたファイル: ") + QDir::toNativeSeparators(state.lastFile);
  if (!state.failure.isEmpty())
    details << QStringLiteral("書けなかったファイル: ") +
                   QDir::toNativeSeparators(state.failedFile) + QStringLiteral(" (") +
                   state.failure + u')';
  item.details = details.join(u'\n');
  return item;
}

StateItem protectionItem(const ProtectionState& state) {
  if (!state.logging)
    return {QStringLiteral("記録保護: 停止 (ログなし)"),
            QStringLiteral("ログ出力が無効なので、記録する行も保護する行もありません。"),
            StateLevel::Off};
  const QString folder =
      QStringLiteral("ジャーナル: ") + QDir::toNativeSeparators(state.journalFolder);
  if (state.failure.isEmpty())
    return {QStringLiteral("記録保護: 有効"),
            QStringLiteral("記録した行は、ログファイルが書かれるまでジャーナルにも保存され、"
                           "異常終了しても次の起動で書き出されます。\n") +
                folder,
            StateLevel::Good};
  // The short text prefers the Japanese reason and falls back to the system's words; the details
  // carry the system's words in either case.
  const QString reason = state.failureJapanese.isEmpty() ? state.failure : state.failureJapanese;
  return {QStringLiteral("記録保護: 停止 (") + reason + u')',
          QStringLiteral("ジャーナルを書けません。異常終了すると、まだログファイルに"
                         "書かれていない行が失われます。\n") +
              folder + QStringLiteral("\nシステムの説明: ") + state.failure,
          StateLevel::Fault};
}

StateItem devicesItem(const DevicesState& state) {
  int answering = 0;
  QStringList slow;
  QStringList lost;
  QStringList details;
  for (const DeviceState& device : state.devices) {
    QString line = deviceName(device.number) + QStringLiteral(": ");
    // A lost device is never also listed as slow, even if it still carries an old reply time.
    if (device.lost) {
      lost << deviceName(device.number);
      line += QStringLiteral("応答なし");
    } else {
      ++answering;
      line += QStringLiteral("応答あり");
      if (device.replyMs >= 0) line += QStringLiteral("、応答時間 ") + milliseconds(device.replyMs);
      // The unrounded time is compared, so 9.6 reads "10 ms" in the details without counting as
      // slow. An unknown time, being negative, stays below the limit too.
      if (device.replyMs >= kSlowReplyMs)
        slow << deviceName(device.number) + u' ' + milliseconds(device.replyMs);
    }
    details << line;
  }
  StateItem item;
  item.text = QStringLiteral("機器: %1/%2 応答").arg(answering).arg(state.devices.size());
  // Without devices the text reads "機器: 0/0 応答" and the level is Off, as nothing is wrong.
  item.level = state.devices.empty() ? StateLevel::Off : StateLevel::Good;
  if (!slow.isEmpty()) {
    item.text += QStringLiteral(" 遅い: ") + slow.join(QStringLiteral("、"));
    item.level = StateLevel::Warning;
  }
  // Tested after the slow devices so that Fault replaces Warning. With three devices, ch2 at 14 ms
  // and ch3 lost, the text is "機器: 2/3 応答 遅い: ch2 14 ms 応答なし: ch3".
  if (!lost.isEmpty()) {
    item.text += QStringLiteral(" 応答なし: ") + lost.join(QStringLiteral("、"));
    item.level = StateLevel::Fault;
  }
  if (details.isEmpty()) details << QStringLiteral("接続されている機器はありません。");
  item.details = details.join(u'\n');
  return item;
}

StateItem publishingItem(const std::optional<publish::PublishState>& state) {
  if (!state)
    return {QStringLiteral("配信: なし"),
            QStringLiteral("MQTT への配信は設定されていません（ツール → 配信設定）。"),
            StateLevel::Off};
  StateItem item;
  QStringList details;
  if (state->connected) {
    item.text = QStringLiteral("配信: 接続中");
    item.level = StateLevel::Good;
    details << QStringLiteral("MQTT ブローカーに接続しています。");
  } else {
    item.text = QStringLiteral("配信: 未接続");
    item.level = StateLevel::Fault;
    details << QStringLiteral(
        "MQTT ブローカーに接続していません。行はジャーナルに残り、"
        "接続すると送られます。");
    if (!state->reason.isEmpty()) {
      item.text += QStringLiteral(" (") + state->reason + u')';
      details << QStringLiteral("理由: ") + state->reason;
    }
    // The system's words are left out when they would only repeat the reason; with an empty reason
    // they are still listed.
    if (!state->detail.isEmpty() && state->detail != state->reason)
      details << QStringLiteral("システムの説明: ") + state->detail;
  }
  if (state->rowsWaiting > 0) {
    item.text += QStringLiteral(" 送信待ち %1 行").arg(state->rowsWaiting);
    // Waiting rows only lower Good to Warning; the Fault of a missing connection must stay.
    if (item.level == StateLevel::Good) item.level = StateLevel::Warning;
  }
  // Rows given up are lost to publishing, so this is a Fault even while connected and comes after
  // the waiting rows.
  if (state->rowsGivenUp > 0) {
    item.text += QStringLiteral(" 断念 %1 行").arg(state->rowsGivenUp);
    item.level = StateLevel::Fault;
  }
  // Both counts go into the details even when 0, unlike in the short text.
  details << QStringLiteral("送信待ち: %1 行").arg(state->rowsWaiting);
  details << QStringLiteral("保持上限により送信を断念した行: %1").arg(state->rowsGivenUp);
  item.details = details.join(u'\n');
  return item;
}

StateItem settingsItem(const QStringList& notes) {
  // The default item has an empty text, which StateStrip::show takes as the sign to hide the row.
  if (notes.isEmpty()) return {};
  return {QStringLiteral("設定: ") + notes.join(QStringLiteral("　")),
          notes.join(u'\n') +
              QStringLiteral("\n使わなかった設定は既定の値のままです。設定ファイル (.dat) は"
                             "終了時に新しく書かれます。"),
          StateLevel::Warning};
}

bool sameShape(const QString& a, const QString& b) {
  return withoutNumbers(a) == withoutNumbers(b);
}

}  // namespace kestrine
