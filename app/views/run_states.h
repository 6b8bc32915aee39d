// The run's states as the state strip of the monitor windows shows them: one item each for the
// log, the crash protection (the run journal), the devices and publishing. Each item's text
// begins with a fixed word ("ログ:", "記録保護:", "機器:", "配信:", "設定:") so an operator, a
// screen reader and a script find it; the details go into its tooltip.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "publish/publish_status.h"

namespace kestrine {

enum class StateLevel {
  Off,      // nothing to do: logging or publishing not set up
  Good,     // working
  Warning,  // working, but the operator should look (a slow device, rows waiting)
  Fault,    // something is lost or not protected
};

struct StateItem {
  QString text;
  QString details;
  StateLevel level = StateLevel::Off;

  bool operator==(const StateItem&) const = default;
};

struct LogState {
  bool enabled = false;
  int32_t format = 0;  // 1 Excel, 2 CSV
  bool running = false;
  // The folder the run's files go to (empty while none has been chosen).
  QString folder;
  // The last file written, and the last one the disk refused with its reason.
  QString lastFile;
  QString failedFile;
  QString failure;
  int64_t rows = 0;
};

struct ProtectionState {
  bool logging = false;
  QString journalFolder;
  // The journal's failure, in the system's words and in Japanese; empty while it works.
  QString failure;
  QString failureJapanese;
};

struct DeviceState {
  int number = 0;
  bool lost = false;
  double replyMs = -1.0;  // typical reply time; negative while unknown
};

// Each connected device of the view: its number, whether it is lost, its reply time.
struct DevicesState {
  std::vector<DeviceState> devices;
};

// A device whose typical reply takes this long is named slow.
inline constexpr double kSlowReplyMs = 10.0;

StateItem logItem(const LogState& state);
StateItem protectionItem(const ProtectionState& state);
StateItem devicesItem(const DevicesState& state);
// None: publishing is off.
StateItem publishingItem(const std::optional<publish::PublishState>& state);
// The settings files set aside at start-up, one note each ("config.dat を使いません: …"); an item
// without text (not shown) when every file was taken.
StateItem settingsItem(const QStringList& notes);

// How a device is named to the operator: "ch5".
QString deviceName(int number);

// The same text but for its numbers: a count that changed is not news.
bool sameShape(const QString& a, const QString& b);

}  // namespace kestrine
