/*
 * Turns a PublishState into one line of text, giving the reason only while disconnected and the
 * system's detail only where it adds something to that reason.
 */
#include "publish_status.h"

namespace kestrine::publish {

QString publishStatusText(const PublishState& state) {
  QString text = state.connected ? QStringLiteral("MQTT: 接続中") : QStringLiteral("MQTT: 未接続");
  if (!state.connected && !state.reason.isEmpty())
    text += QStringLiteral(" (") + state.reason +
            (state.detail.isEmpty() || state.detail == state.reason
                 ? QString()
                 : QStringLiteral(": ") + state.detail) +
            u')';
  text += QStringLiteral(" 送信待ち %1 行").arg(state.rowsWaiting);
  // Unlike the waiting count, shown only when above zero.
  if (state.rowsGivenUp > 0)
    text += QStringLiteral(" 保持上限により送信を断念した行 %1").arg(state.rowsGivenUp);
  return text;
}

}  // namespace kestrine::publish
