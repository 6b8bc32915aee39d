// The publishing settings: publish.conf (INI) beside config.dat. Publishing is off while no
// broker address is set. The password is never kept here: only the name of a file holding it.
#pragma once

#include <QString>

#include <cstdint>
#include "publish/publish_status.h"

namespace kestrine::publish {

enum class PayloadFormat { Json, Sparkplug };

struct PublishSettings {
  QString url;
  QString station;
  QString username;
  QString passwordFile;
  QString caFile;
  QString clientCert;
  QString clientKey;
  PayloadFormat format = PayloadFormat::Json;
  QString group = QStringLiteral("kestrine");
  int64_t backlogMb = 1024;

  bool enabled() const { return !url.isEmpty(); }
  bool operator==(const PublishSettings&) const = default;
};

// The broker address taken apart; `valid` is false for anything but mqtt:// and mqtts://.
struct BrokerAddress {
  bool valid = false;
  bool tls = false;
  QString host;
  int port = 0;
};
BrokerAddress parseBrokerUrl(const QString& url);

// publish.conf in the settings folder of this process.
QString defaultPublishConfPath();

// Missing keys keep their defaults; a missing station becomes the host name. Never throws. A file
// that is no regular file, larger than the settings cap or no INI text is refused: publishing
// stays off, `refused` says why, and the file is left as it is.
PublishSettings loadPublishSettings(const QString& path, Reason* refused = nullptr);
// Written under a temporary name, synced, then renamed; false with `error` set on failure.
bool savePublishSettings(const QString& path, const PublishSettings& settings, QString* error);

// The password from the file the settings name: refused (false, with the reason) when the file
// cannot be read or group or others may read it. An empty file name gives an empty password.
bool readPasswordFile(const QString& path, QString* password, Reason* error);

// The certificate and key files the settings name are regular files within the settings cap,
// checked before the TLS library opens them (it opens them blocking); false with the reason.
bool checkTlsFiles(const PublishSettings& settings, Reason* error);

}  // namespace kestrine::publish
