/*
 * Turns an errno value into text for the operator: a linear search of a fixed table gives the
 * Japanese wording, and a number without an entry falls back to the C library's own text.
 */
#include "common/system_reason.h"

#include <cerrno>
#include <cstring>

namespace kestrine {

namespace {

struct Reason {
  int error;
  const char* japanese;
};

constexpr Reason kReasons[] = {
    {ENOSPC, "ディスクに空きがありません"},
    {EDQUOT, "ディスクの使用量の上限に達しました"},
    {EFBIG, "ファイルが大きすぎます"},
    {EROFS, "読み取り専用のファイルシステムです"},
    {EACCES, "アクセスが許可されていません"},
    {EPERM, "許可されていない操作です"},
    {ENOENT, "ファイルまたはフォルダがありません"},
    {ENOTDIR, "フォルダではありません"},
    {EISDIR, "フォルダです"},
    {EIO, "入出力エラーが起きました"},
    {ECONNREFUSED, "接続を拒否されました"},
    {ECONNRESET, "接続が相手から切られました"},
    {ECONNABORTED, "接続が中断されました"},
    {ETIMEDOUT, "応答がありません（時間切れ）"},
    {EHOSTUNREACH, "ホストに到達できません"},
    {ENETUNREACH, "ネットワークに到達できません"},
    {ENETDOWN, "ネットワークが使えません"},
    {EPIPE, "接続が切れました"},
    {EADDRNOTAVAIL, "アドレスが使えません"},
    {ENOMEM, "メモリが足りません"},
};

}  // namespace

QString systemReasonText(int error) {
  // strerror_r of the GNU library may return its own static text instead of filling the buffer.
  char buffer[256] = {};
  const char* text = strerror_r(error, buffer, sizeof buffer);
  // The C library's text comes in the locale's encoding, whereas the table is UTF-8, hence the two
  // different conversions.
  return QString::fromLocal8Bit(text ? text : buffer);
}

QString japaneseSystemReason(int error) {
  // ENOSPC matches the first entry; ENOTEMPTY has none, so it runs through the loop to the
  // fallback.
  for (const Reason& reason : kReasons)
    if (reason.error == error) return QString::fromUtf8(reason.japanese);
  return systemReasonText(error);
}

}  // namespace kestrine
