#include "command_line.h"

#include "settings/identity.h"

namespace kestrine {

CommandLineRequest commandLineRequest(const QStringList& arguments) {
  for (const QString& argument : arguments.mid(1)) {
    if (argument == QStringLiteral("--help") || argument == QStringLiteral("-h"))
      return CommandLineRequest::Help;
    if (argument == QStringLiteral("--version")) return CommandLineRequest::Version;
  }
  return CommandLineRequest::Run;
}

CommandLineRequest commandLineRequest(int argc, const char* const* argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
  return commandLineRequest(arguments);
}

QString helpText() {
  // One text per language, wrapped for an 80-column terminal.
  return QStringLiteral(R"(使い方: kestrine [--help | --version]
ケストリン: USB のデジタル入出力ボードとアナログプローブの値を表示し、
ログファイルに記録します。

  --help     この説明を表示して終了します
  --version  バージョンを表示して終了します

設定ファイル (config.dat, ch_set.dat, an_set.dat) は、実行ファイルのフォルダに
書き込めるときはそのフォルダに、書き込めないとき (パッケージでインストールした
とき) は $XDG_CONFIG_HOME/kestrine (既定は ~/.config/kestrine) に置きます。
そのとき、ログの保存先「実行ファイルのフォルダ内」は
$XDG_DATA_HOME/kestrine/logs (既定は ~/.local/share/kestrine/logs) です。

環境変数:
  KESTRINE_HID_SIM_DIR=フォルダ
      実機の代わりに、kestrine-hidsim がこのフォルダで動かす模擬デバイスを使います
  KESTRINE_DEMO_SCREENSHOTS=フォルダ
      起動後に計測を開始し、ウィンドウの画像を 3 秒ごとにこのフォルダへ保存します
      (デモ用)

Usage: kestrine [--help | --version]
Kestrine shows the readings of USB digital I/O boards and analog probes and
logs them to files.

  --help     print this help and exit
  --version  print the version and exit

The settings files (config.dat, ch_set.dat, an_set.dat) stay beside the program
when its folder is writable; otherwise (an installed package) they live in
$XDG_CONFIG_HOME/kestrine (~/.config/kestrine by default), and the log folder
"the program's folder" is then $XDG_DATA_HOME/kestrine/logs
(~/.local/share/kestrine/logs by default).

Environment:
  KESTRINE_HID_SIM_DIR=DIR
      use the simulated devices that kestrine-hidsim serves in DIR instead of
      real ones
  KESTRINE_DEMO_SCREENSHOTS=DIR
      start a run once the window is up and save a picture of the window into
      DIR every 3 s (demo)
)");
}

QString versionText() {
  return QStringLiteral("kestrine ") + identity::kApplicationTitle.toString() + u'\n' +
         identity::kCopyright.toString() + u'\n';
}

}  // namespace kestrine
