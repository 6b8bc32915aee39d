#include "log_naming.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <filesystem>
#include <limits>
#include <system_error>

#include "common/program_folder.h"
#include "settings/elm327_info.h"

namespace kestrine {

namespace {

constexpr int kLastRegularNumber = 1000;

bool exists(const QString& path) {
  return QFileInfo::exists(path);
}

bool isFolder(const QString& path) {
  return !path.isEmpty() && QFileInfo(path).isDir();
}

QString joined(const QString& folder, const QString& name) {
  return folder + u'/' + name;
}

std::optional<LogFailure> createFolder(const QString& path) {
  std::error_code error;
  std::filesystem::create_directory(std::filesystem::path(QFile::encodeName(path).toStdString()),
                                    error);
  if (!error) return std::nullopt;
  return LogFailure{path, QString::fromLocal8Bit(error.message())};
}

}  // namespace

LogNaming::LogNaming()
    : clock([] { return QDateTime::currentDateTime(); }), desktopFolder([] {
        return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
      }) {}

QString LogNaming::baseFolder(ELM327_Info& device) const {
  switch (device.t_LogSaveFilePath_mode) {
    case 1:
      return desktopFolder();
    case 2:
      if (!isFolder(device.t_LogSaveFilePath)) device.t_LogSaveFilePath = desktopFolder();
      return device.t_LogSaveFilePath;
    default:
      return programFolder();
  }
}

QString LogNaming::sanitisedFolderName(const QString& comment) {
  struct Replacement {
    const char16_t* from;
    const char16_t* to;
  };
  static constexpr Replacement kReplacements[] = {
      {u"\r", u""},       {u"\n", u""},      {u"\r\n", u""},    {u"\t", u"\u3000\u3000"},
      {u"\\", u"\uFFE5"}, {u"/", u"\uFF0F"}, {u":", u"\uFF1A"}, {u"*", u"\uFF0A"},
      {u"?", u"\uFF1F"},  {u"\"", u" "},     {u"<", u"\uFF1C"}, {u">", u"\uFF1E"},
      {u"|", u"\uFF5C"},
  };
  QString name = comment;
  for (const Replacement& r : kReplacements)
    name.replace(QString::fromUtf16(r.from), QString::fromUtf16(r.to));
  return name;
}

QString LogNaming::threeDigits(int n) {
  return n < 1000 ? QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0')) : QString::number(n);
}

QString LogNaming::stamp(const QDateTime& moment) {
  return moment.toString(QStringLiteral("yyMMddHH"));
}

QString LogNaming::dateText(const QDateTime& moment) {
  return moment.toString(QStringLiteral("yyyy/MM/dd H:mm:ss"));
}

std::optional<LogFailure> LogNaming::Get_SubFolder_Name(ELM327_Info& device,
                                                        QString& FolderName) const {
  const QString base = baseFolder(device);
  const QString name = sanitisedFolderName(device.t_LogComment);
  if (!isFolder(base)) return std::nullopt;

  if (!exists(joined(base, name))) {
    FolderName = name;
    return createFolder(joined(base, name));
  }
  int n = 2;
  while (n < kLastRegularNumber && exists(joined(base, name + u'-' + threeDigits(n)))) ++n;
  FolderName = name + u'-' + threeDigits(n);
  // At the limit the folder "-1000" is used as it is.
  if (exists(joined(base, FolderName))) return std::nullopt;
  return createFolder(joined(base, FolderName));
}

QString LogNaming::nextFilePath(ELM327_Info& device, const QDateTime& moment,
                                QString& FileName_Date, QString& FileName_No,
                                const QString& FolderName,
                                const std::function<void()>& onTakenName) const {
  const QString hourStamp = stamp(moment);
  const QString extension = device.t_LogSaveFormat == 1   ? QStringLiteral(".xls")
                            : device.t_LogSaveFormat == 2 ? QStringLiteral(".csv")
                                                          : QString();
  int n = 1;
  QString suffix = threeDigits(n);
  if (FileName_Date != hourStamp) {
    FileName_Date = hourStamp;
  } else {
    bool numeric = false;
    const int last = FileName_No.toInt(&numeric);
    if (numeric && last >= 1) {
      n = last;
      suffix = FileName_No;
    }
  }

  QString folder = baseFolder(device);
  if (device.t_LogSave_subFolder == 1 && !FolderName.isEmpty() &&
      isFolder(joined(folder, FolderName)))
    folder = joined(folder, FolderName);

  const auto candidate = [&] {
    return joined(folder, QStringLiteral("SD") + hourStamp + u'-' + suffix + extension);
  };
  QString path = candidate();
  while (exists(path) && n < std::numeric_limits<int>::max()) {
    ++n;
    suffix = threeDigits(n);
    path = candidate();
    if (onTakenName) onTakenName();
  }
  FileName_No = suffix;
  return path;
}

}  // namespace kestrine
