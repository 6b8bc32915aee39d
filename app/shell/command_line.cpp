/*
 * Sorts the arguments into log files to view, a request for help or version, or neither, and holds
 * the texts for those two requests. The argc/argv overload decodes the arguments and passes them
 * to the list overload, which does the sorting. Qt's own options are recognised only so that their
 * values are not taken for log files.
 */
#include "command_line.h"

#include <QFile>

#include "settings/identity.h"

namespace kestrine {

namespace {

// Qt's options that take the next argument as their value (QGuiApplication, QApplication and the
// xcb platform read them); Qt takes each with one dash or two.
bool takesValue(QStringView option) {
  static const QStringList kOptions = {
      QStringLiteral("platform"),        QStringLiteral("platformpluginpath"),
      QStringLiteral("platformtheme"),   QStringLiteral("plugin"),
      QStringLiteral("qwindowgeometry"), QStringLiteral("qwindowicon"),
      QStringLiteral("qwindowtitle"),    QStringLiteral("session"),
      QStringLiteral("style"),           QStringLiteral("stylesheet"),
      QStringLiteral("display"),         QStringLiteral("name"),
      QStringLiteral("geometry"),        QStringLiteral("title"),
      QStringLiteral("visual")};
  while (option.startsWith(u'-')) option = option.mid(1);
  // Names are compared exactly, including case, after the leading dashes are gone; "-platform" and
  // "--platform" both match.
  return kOptions.contains(option.toString());
}

}  // namespace

CommandLine parseCommandLine(const QStringList& arguments) {
  CommandLine line;
  bool optionsEnd = false;
  // Starts at 1 because the first argument is the program's own name.
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    // A lone "-" counts as a file name. After "--" everything does, so a log file whose name
    // starts with a dash can still be opened.
    if (optionsEnd || !argument.startsWith(u'-') || argument == QStringLiteral("-")) {
      line.files.append(argument);
    } else if (argument == QStringLiteral("--")) {
      optionsEnd = true;
    } else if (argument == QStringLiteral("--help") || argument == QStringLiteral("-h")) {
      // Returns at once and drops the files collected so far. Whichever of help and version comes
      // first wins.
      return {CommandLineRequest::Help, {}};
    } else if (argument == QStringLiteral("--version")) {
      // This test and the one for help come before the skipping of option values, but a
      // "--version" that directly follows "-title" is skipped as its value.
      return {CommandLineRequest::Version, {}};
    } else if (!argument.contains(u'=') && takesValue(argument)) {
      // Skips the value: "-platform offscreen a.csv" leaves only a.csv as a file. With
      // "-style=fusion" the value is in the same argument, so nothing is skipped. An option at the
      // end of the list just ends the loop, and an unknown option is passed over without a
      // message.
      ++i;
    }
  }
  // Without files the request keeps its default value.
  if (!line.files.isEmpty()) line.request = CommandLineRequest::View;
  return line;
}

CommandLine parseCommandLine(int argc, const char* const* argv) {
  QStringList arguments;
  // File names are bytes: decoded as the file system encodes them, so that they open again.
  for (int i = 0; i < argc; ++i) arguments.append(QFile::decodeName(argv[i]));
  return parseCommandLine(arguments);
}

// The raw string keeps line breaks and blanks as typed, and a closing parenthesis directly
// followed by a double quote would end it early. The Japanese and English halves say the same
// things, so change both together.
QString helpText() {
  // One text per language, wrapped for an 80-column terminal.
  return QStringLiteral(R"(使い方: kestrine [--help | --version]
        kestrine ログファイル...
ケストリン: USB のデジタル入出力ボードとアナログプローブの値を表示し、
ログファイルに記録します。

  --help     この説明を表示して終了します
  --version  バージョンを表示して終了します

ケストリン ログビューア: ログファイル (CSV または Excel 97-2003 の .xls) を
指定すると、それらのファイルをトレンドウィンドウで開きます。デバイスを探さず、
設定を書き込まず、計測中のケストリンと同時に使えます。ウィンドウを閉じると
終了します。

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
       kestrine LOGFILE...
Kestrine shows the readings of USB digital I/O boards and analog probes and
logs them to files.

  --help     print this help and exit
  --version  print the version and exit

Log viewer (ケストリン ログビューア): given log files (CSV or Excel 97-2003
.xls), it opens them in the trend window. It searches no devices and writes no
settings, so it runs beside a logger that is sampling. Closing the window ends
it.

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

// The version number is part of kApplicationTitle, so it is not repeated here.
QString versionText() {
  return QStringLiteral("kestrine ") + identity::kApplicationTitle.toString() + u'\n' +
         identity::kCopyright.toString() + u'\n';
}

}  // namespace kestrine
