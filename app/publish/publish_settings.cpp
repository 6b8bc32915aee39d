/*
 * Loads and saves the "mqtt" group of the INI settings, takes the broker address apart and checks
 * the files the settings name. Loading lays the file's keys over the defaults; a refused file
 * yields the defaults, whose empty url keeps enabled() false. The password and TLS checks work on
 * paths from those settings and open the files themselves. Failures in loading and in these checks
 * are given as a Reason, Japanese text first and system text second.
 */
#include "publish_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QSysInfo>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <limits>

#include "common/bounded_file.h"
#include "common/ini_file.h"
#include "common/program_folder.h"
#include "common/system_reason.h"

namespace kestrine::publish {

namespace {

Reason fileReason(const QString& path, int error) {
  return {path + QStringLiteral(": ") + japaneseSystemReason(error),
          path + QStringLiteral(": ") + systemReasonText(error)};
}

}  // namespace

BrokerAddress parseBrokerUrl(const QString& url) {
  // Strict mode rejects a malformed address instead of repairing it.
  const QUrl parsed(url.trimmed(), QUrl::StrictMode);
  BrokerAddress address;
  const QString scheme = parsed.scheme().toLower();
  if (!parsed.isValid() || parsed.host().isEmpty() || (scheme != u"mqtt" && scheme != u"mqtts"))
    return address;
  address.tls = scheme == u"mqtts";
  address.host = parsed.host();
  address.port = parsed.port(address.tls ? 8883 : 1883);
  // An explicit port 0 fails here with host and tls already filled in, so callers must go by
  // `valid`.
  address.valid = address.port > 0 && address.port < 65536;
  return address;
}

QString defaultPublishConfPath() {
  return settingsFolder() + QStringLiteral("/publish.conf");
}

PublishSettings loadPublishSettings(const QString& path, Reason* refused) {
  PublishSettings settings;
  // Set before the file is read, so the early returns carry a station name too.
  settings.station = QSysInfo::machineHostName();
  const IniFile file = readIniFile(path, kSettingsFileCap);
  // Called before any key is read, so what it returns is still the defaults plus the host name.
  const auto refuse = [&](const QString& shown, const QString& system) {
    if (refused)
      *refused = {QFileInfo(path).fileName() + QStringLiteral(" を使いません: ") + shown,
                  path + QStringLiteral(": ") + system};
    return settings;
  };
  // Having no file is the normal unconfigured case: `refused` is left untouched.
  if (file.missing) return settings;
  if (!file.settings) return refuse(file.refusedShown, file.refusedSystem);
  if (!file.wellFormed)
    return refuse(QStringLiteral("書式が正しくありません"), QStringLiteral("not an INI file"));
  QSettings& ini = *file.settings;
  ini.beginGroup(QStringLiteral("mqtt"));
  // The current value serves as the fallback, so an absent key keeps its default. A key present
  // but blank does overwrite it, which is why station and group are tested again after reading.
  const auto text = [&](const char* key, QString& value) {
    value = ini.value(QLatin1String(key), value).toString().trimmed();
  };
  text("url", settings.url);
  text("station", settings.station);
  if (settings.station.isEmpty()) settings.station = QSysInfo::machineHostName();
  text("username", settings.username);
  text("password_file", settings.passwordFile);
  text("ca_file", settings.caFile);
  text("client_cert", settings.clientCert);
  text("client_key", settings.clientKey);
  text("group", settings.group);
  if (settings.group.isEmpty()) settings.group = QStringLiteral("kestrine");
  const QString format = ini.value(QStringLiteral("format")).toString().trimmed().toLower();
  // Any other word, or no key, means JSON; case does not matter.
  settings.format = format == u"sparkplug" ? PayloadFormat::Sparkplug : PayloadFormat::Json;
  bool ok = false;
  const qlonglong backlog = ini.value(QStringLiteral("backlog_mb")).toLongLong(&ok);
  // Text that is no number, 0 and negative values leave the default of 1024.
  if (ok && backlog > 0) settings.backlogMb = backlog;
  return settings;
}

bool savePublishSettings(const QString& path, const PublishSettings& settings, QString* error) {
  // QSettings writes the INI text; QSaveFile gives it a temporary name, a sync and a rename.
  const QString scratch = path + QStringLiteral(".writing");
  // QSettings would load a leftover scratch file and keep its stray keys in the new text.
  QFile::remove(scratch);
  {
    QSettings ini(scratch, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("mqtt"));
    ini.setValue(QStringLiteral("url"), settings.url);
    ini.setValue(QStringLiteral("station"), settings.station);
    ini.setValue(QStringLiteral("username"), settings.username);
    ini.setValue(QStringLiteral("password_file"), settings.passwordFile);
    ini.setValue(QStringLiteral("ca_file"), settings.caFile);
    ini.setValue(QStringLiteral("client_cert"), settings.clientCert);
    ini.setValue(QStringLiteral("client_key"), settings.clientKey);
    ini.setValue(QStringLiteral("format"), settings.format == PayloadFormat::Sparkplug
                                               ? QStringLiteral("sparkplug")
                                               : QStringLiteral("json"));
    ini.setValue(QStringLiteral("group"), settings.group);
    // int64_t may be `long`, for which QVariant has no constructor of its own; the cast names the
    // one to use.
    ini.setValue(QStringLiteral("backlog_mb"), static_cast<qlonglong>(settings.backlogMb));
    ini.endGroup();
    // Forces the write now, so that status() tells of its outcome and the scratch file is complete
    // before it is read back.
    ini.sync();
    if (ini.status() != QSettings::NoError) {
      if (error) *error = QStringLiteral("cannot write ") + scratch;
      QFile::remove(scratch);
      return false;
    }
  }
  QFile in(scratch);
  QSaveFile out(path);
  // The chain stops at the first failure, and commit() comes last: until it renames, the old file
  // at `path` stays whole.
  const bool ok = in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly) &&
                  out.write(in.readAll()) >= 0 && out.commit();
  if (!ok && error) *error = out.errorString();
  in.close();
  QFile::remove(scratch);
  return ok;
}

bool readPasswordFile(const QString& path, QString* password, Reason* error) {
  // Cleared first, so each failure below leaves an empty password rather than an old one.
  password->clear();
  if (path.isEmpty()) return true;
  // Without blocking: a named pipe in its place must not hold the publisher up.
  const BoundedFile file = openBoundedFile(path, std::numeric_limits<qint64>::max());
  if (file.check == FileCheck::NotRegular) {
    *error = {path + QStringLiteral(": 通常のファイルではありません"),
              path + QStringLiteral(": not a regular file")};
    return false;
  }
  if (!file.ok()) {
    *error = fileReason(path, file.error);
    return false;
  }
  // From here the descriptor is this function's to close, on each way out.
  const int fd = file.fd;
  // Any group or other bit refuses the file, not just reading: 0640 and 0601 fail, 0600 and 0400
  // pass.
  if (file.mode & (S_IRWXG | S_IRWXO)) {
    ::close(fd);
    *error = {path + QStringLiteral(": 他のユーザーも読めるため使いません (chmod 600)"),
              path + QStringLiteral(": group or others may read it (chmod 600)")};
    return false;
  }
  // A password longer than this is not a password.
  char buffer[4096];
  const ssize_t length = ::read(fd, buffer, sizeof(buffer));
  ::close(fd);
  if (length < 0) {
    *error = fileReason(path, errno);
    return false;
  }
  // A copy of its own, unaffected by clearing `buffer`. Only line ends are cut from its tail: "pw
  // \r\n" becomes "pw ", with the space kept as part of the password.
  QByteArray bytes(buffer, static_cast<qsizetype>(length));
  std::memset(buffer, 0, sizeof(buffer));
  while (!bytes.isEmpty() && (bytes.endsWith('\n') || bytes.endsWith('\r'))) bytes.chop(1);
  *password = QString::fromUtf8(bytes);
  bytes.fill('\0');
  return true;
}

bool checkTlsFiles(const PublishSettings& settings, Reason* error) {
  for (const QString* path : {&settings.caFile, &settings.clientCert, &settings.clientKey}) {
    // An empty name means the file is not configured, which is no failure.
    if (path->isEmpty()) continue;
    BoundedFile file = openBoundedFile(*path, kSettingsFileCap);
    // Opened only for the check, so the descriptor is closed at once.
    if (file.ok()) {
      ::close(file.fd);
      continue;
    }
    *error = {*path + QStringLiteral(": ") + file.reason(),
              *path + QStringLiteral(": ") + file.systemReason()};
    return false;
  }
  return true;
}

}  // namespace kestrine::publish
