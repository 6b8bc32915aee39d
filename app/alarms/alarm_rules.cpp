/*
 * Reads the alarm settings into rules, checks them, and writes them back. loadAlarmSettings takes
 * the values from QSettings but walks the groups and keys that scanLines found in the raw text, so
 * that a refused entry can be reported with its line. Alarms are built first and the capture rule
 * after them, since it has to name an alarm that was kept. alarmSettingsText and saveAlarmSettings
 * go the other way, and both directions use parseChannel, canonicalChannel and validAlarmName, so
 * names and channels follow the same rules.
 */
#include "alarm_rules.h"

#include <QFileInfo>
#include <QHash>
#include <QSettings>
#include <QVariant>
#include <algorithm>
#include <cmath>

#include "common/ini_file.h"
#include "common/program_folder.h"

namespace kestrine::alarms {

namespace {

// Exclusive limits for smallNumber: boards run from 0 to 15. Probe inputs count from 1, so
// parseChannel passes kInputs + 1 and refuses 0 itself.
constexpr int kBoards = 16;
constexpr int kBits = 8;
constexpr int kProbes = 8;
constexpr int kInputs = 6;

const QString kAlarmPrefix = QStringLiteral("alarm.");
const QString kCaptureGroup = QStringLiteral("capture");

struct WhenName {
  When when;
  const char* name;
};
// Must keep the order of the When enumerators, because alarmSettingsText uses the enum value as an
// index here. Loading searches by name and does not depend on the order.
constexpr WhenName kWhenNames[] = {{When::Rises, "rises"}, {When::Falls, "falls"},
                                   {When::High, "high"},   {When::Low, "low"},
                                   {When::Above, "above"}, {When::Below, "below"}};

// Digits only, no sign and no leading zero, below `limit`; -1 otherwise.
int smallNumber(QStringView digits, int limit) {
  // Two digits at most keep the number far from overflow, and refusing a leading zero leaves one
  // spelling per number: 7 is taken, 07 is not.
  if (digits.isEmpty() || digits.size() > 2 || (digits.size() > 1 && digits[0] == u'0')) return -1;
  int number = 0;
  for (const QChar c : digits) {
    if (c < u'0' || c > u'9') return -1;
    number = number * 10 + (c.unicode() - u'0');
  }
  return number < limit ? number : -1;
}

// Where QSettings found each group and key: it gives values but no line numbers, so the text is
// scanned as it reads it (a later key of the same name wins).
struct ScannedGroup {
  QString name;
  int line = 0;
  QHash<QString, int> keys;
  QStringList order;
};

struct Scan {
  std::vector<ScannedGroup> groups;
  QStringList notes;
};

// Goes through the bytes once, remembering the current group. Blank lines and comments are
// skipped; an unusable line or header gives a note and the scan moves on, so a bad line costs only
// itself or, for a header, the entries under it.
Scan scanLines(const QByteArray& bytes, const QString& file) {
  Scan scan;
  const auto note = [&](int line, const QString& reason) {
    scan.notes << QStringLiteral("%1 %2 行目: %3").arg(file).arg(line).arg(reason);
  };
  // Holds indexes, not pointers, since adding a group can move the vector's elements. The group
  // pointer is set anew after each push_back for the same reason.
  QHash<QString, std::size_t> seen;
  ScannedGroup* group = nullptr;
  // True under a refused header, whose entries are passed over without a note of their own because
  // the header already has one. Entries before the first header do get one.
  bool inUnusable = false;
  int line = 0;
  for (const QByteArray& raw : bytes.split('\n')) {
    ++line;
    QString text = QString::fromUtf8(raw).trimmed();
    // QSettings skips a byte order mark; so does the scan, or line 1 would read as no entry.
    if (line == 1 && text.startsWith(QChar(0xfeff))) text = text.mid(1).trimmed();
    if (text.isEmpty() || text.startsWith(u';') || text.startsWith(u'#')) continue;
    if (text.startsWith(u'[')) {
      group = nullptr;
      inUnusable = true;
      const qsizetype close = text.indexOf(u']');
      if (close < 0) {
        note(line, QStringLiteral("[ ] が閉じていません"));
        continue;
      }
      if (const QString rest = text.mid(close + 1).trimmed();
          !rest.isEmpty() && !rest.startsWith(u';')) {
        note(line, QStringLiteral("[ ] の後に余分な文字があります"));
        continue;
      }
      const QString name = text.mid(1, close - 1);
      if (name.startsWith(kAlarmPrefix)) {
        if (!validAlarmName(name.mid(kAlarmPrefix.size()))) {
          note(line, QStringLiteral("アラーム名が正しくありません ([%1])").arg(name));
          continue;
        }
      } else if (name != kCaptureGroup) {
        note(line, QStringLiteral("使われないグループです ([%1])").arg(name));
        continue;
      }
      inUnusable = false;
      // A repeated header goes on filling the first group of that name, so two [alarm.x] groups
      // give one rule.
      if (const auto found = seen.constFind(name); found != seen.cend()) {
        group = &scan.groups[*found];
      } else {
        seen.insert(name, scan.groups.size());
        scan.groups.push_back({name, line, {}, {}});
        group = &scan.groups.back();
      }
      continue;
    }
    const qsizetype equals = text.indexOf(u'=');
    if (equals < 0) {
      note(line, QStringLiteral("「=」がありません"));
      continue;
    }
    const QString key = text.left(equals).trimmed();
    if (key.isEmpty()) {
      note(line, QStringLiteral("項目名がありません"));
      continue;
    }
    if (!group) {
      if (!inUnusable) note(line, QStringLiteral("グループの外の項目です (%1)").arg(key));
      continue;
    }
    if (group->keys.contains(key)) {
      note(line, QStringLiteral("%1 が重なっています (後の値を使います)").arg(key));
      group->order.removeAll(key);
    }
    group->keys.insert(key, line);
    group->order << key;
  }
  return scan;
}

QString valueText(QSettings& ini, const QString& group, const QString& key) {
  const QVariant value = ini.value(group + u'/' + key);
  // An unquoted comma makes QSettings split the value into a list.
  if (value.metaType().id() == QMetaType::QStringList)
    return value.toStringList().join(QStringLiteral(", "));
  // QSettings trims an unquoted value and keeps a quoted one as written.
  return value.toString();
}

std::optional<double> finiteNumber(const QString& text, double least, double most) {
  bool ok = false;
  const double number = text.toDouble(&ok);
  if (!ok || !std::isfinite(number) || number < least || number > most) return std::nullopt;
  return number;
}

QString numberText(double number) {
  return QString::number(number, 'g', QLocale::FloatingPointShortest);
}

// Inside the quotes a comma no longer splits the value and outer spaces survive. Quotes and
// backslashes get a backslash in front, so a\b is written as a\\b.
QByteArray quoted(const QString& text) {
  QString out = QStringLiteral("\"");
  for (const QChar c : text) {
    if (c == u'\\' || c == u'"')
      out += u'\\', out += c;
    else if (c == u'\n')
      out += QStringLiteral("\\n");
    else if (c == u'\t')
      out += QStringLiteral("\\t");
    else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
      out += u' ';  // no other control character is kept in a message
    else
      out += c;
  }
  out += u'"';
  return out.toUtf8();
}

}  // namespace

std::optional<ChannelRef> parseChannel(const QString& text) {
  // Lower case first, so IO3.B7 is accepted and gives device 3, index 7. The view below points
  // into t, which has to outlive it.
  const QString t = text.trimmed().toLower();
  const QStringView v(t);
  ChannelRef ref;
  if (v.startsWith(u"io")) {
    const qsizetype dot = v.indexOf(u".b");
    if (dot < 0) return std::nullopt;
    ref.kind = ChannelRef::Kind::Bit;
    ref.device = smallNumber(v.mid(2, dot - 2), kBoards);
    ref.index = smallNumber(v.mid(dot + 2), kBits);
  } else if (v.startsWith(u"probe")) {
    const qsizetype dot = v.indexOf(u".in");
    if (dot < 0) return std::nullopt;
    ref.kind = ChannelRef::Kind::Probe;
    ref.device = smallNumber(v.mid(5, dot - 5), kProbes);
    ref.index = smallNumber(v.mid(dot + 3), kInputs + 1);
    if (ref.index == 0) return std::nullopt;
  } else if (v.startsWith(u"ch")) {
    ref.kind = ChannelRef::Kind::Channel;
    ref.device = smallNumber(v.mid(2), kBoards);
    ref.index = 0;
  } else {
    return std::nullopt;
  }
  if (ref.device < 0 || ref.index < 0) return std::nullopt;
  return ref;
}

QString canonicalChannel(const ChannelRef& ref) {
  switch (ref.kind) {
    case ChannelRef::Kind::Bit:
      return QStringLiteral("io%1.b%2").arg(ref.device).arg(ref.index);
    case ChannelRef::Kind::Channel:
      return QStringLiteral("ch%1").arg(ref.device);
    case ChannelRef::Kind::Probe:
      return QStringLiteral("probe%1.in%2").arg(ref.device).arg(ref.index);
  }
  return {};
}

// The name is written without quotes, in the group header and as the capture's start, so
// characters with a meaning in INI text or in QSettings paths, such as a comma or a slash, cannot
// be part of it.
bool validAlarmName(const QString& name) {
  if (name.isEmpty() || name != name.trimmed()) return false;
  for (const QChar c : name)
    if (c.unicode() < 0x20 || c.unicode() == 0x7f || QStringView(u"[]/\\%;#=\",").contains(c))
      return false;
  return true;
}

QString defaultAlarmsConfPath() {
  return settingsFolder() + QStringLiteral("/alarms.conf");
}

AlarmSettings loadAlarmSettings(const QString& path) {
  AlarmSettings settings;
  const QString file = QFileInfo(path).fileName();
  const IniFile ini = readIniFile(path, kSettingsFileCap);
  if (ini.missing) return settings;
  if (!ini.settings) {
    settings.notes << file + QStringLiteral(" を使いません: ") + ini.refusedShown;
    return settings;
  }
  Scan scan = scanLines(ini.bytes, file);
  settings.notes = scan.notes;
  // This note has no line number, so it is added only when the scan named nothing; otherwise the
  // same trouble could be reported twice.
  if (!ini.wellFormed && scan.notes.isEmpty())
    settings.notes << file + QStringLiteral(": 書式が正しくない行があります");
  const auto note = [&](int line, const QString& reason) {
    settings.notes << QStringLiteral("%1 %2 行目: %3").arg(file).arg(line).arg(reason);
  };

  // Only remembered in the loop and read after it, so the capture group may stand above the alarm
  // it names. The pointer stays valid because scan.groups no longer changes.
  const ScannedGroup* capture = nullptr;
  for (const ScannedGroup& group : scan.groups) {
    if (group.name == kCaptureGroup) {
      capture = &group;
      continue;
    }
    AlarmRule rule;
    rule.name = group.name.mid(kAlarmPrefix.size());
    bool haveChannel = false, haveWhen = false, haveLevel = false;
    QString dropped;
    // A bad value leaves the field's default in place. Only channel, when and a needed level
    // decide whether the alarm is kept, so a bad hysteresis or hold_ms gives a note and an alarm
    // that uses 0.
    for (const QString& key : group.order) {
      const int line = group.keys.value(key);
      const QString value = valueText(*ini.settings, group.name, key);
      if (key == u"channel") {
        if (const auto ref = parseChannel(value)) {
          rule.channel = canonicalChannel(*ref);
          haveChannel = true;
        } else {
          note(line, QStringLiteral(
                         "channel の値が正しくありません (io<N>.b<K>, ch<N>, probe<P>.in<K>)"));
        }
      } else if (key == u"when") {
        for (const WhenName& known : kWhenNames)
          if (value.compare(QLatin1String(known.name), Qt::CaseInsensitive) == 0) {
            rule.when = known.when;
            haveWhen = true;
          }
        if (!haveWhen)
          note(line, QStringLiteral(
                         "when の値が正しくありません (rises, falls, high, low, above, below)"));
      } else if (key == u"level") {
        if (const auto number = finiteNumber(value, -HUGE_VAL, HUGE_VAL)) {
          rule.level = *number;
          haveLevel = true;
        } else {
          note(line, QStringLiteral("level の値が正しくありません (数値)"));
        }
      } else if (key == u"hysteresis") {
        if (const auto number = finiteNumber(value, 0.0, HUGE_VAL))
          rule.hysteresis = *number;
        else
          note(line, QStringLiteral("hysteresis の値が正しくありません (0 以上の数値)"));
      } else if (key == u"hold_ms") {
        bool ok = false;
        // Whole numbers only: 1.5 fails to convert and is noted. The range check below also keeps
        // the cast to int from overflowing.
        const qlonglong hold = value.toLongLong(&ok);
        if (ok && hold >= 0 && hold <= kMostHoldMs)
          rule.holdMs = static_cast<int>(hold);
        else
          note(line, QStringLiteral("hold_ms の値が正しくありません (0 から %1 までの整数)")
                         .arg(kMostHoldMs));
      } else if (key == u"message") {
        rule.message = value;
      } else if (key == u"sound") {
        const QString lower = value.toLower();
        if (lower == u"true" || lower == u"1")
          rule.sound = true;
        else if (lower == u"false" || lower == u"0")
          rule.sound = false;
        else
          note(line, QStringLiteral("sound の値が正しくありません (true, false)"));
      } else {
        note(line, QStringLiteral("%1 は使われない項目です").arg(key));
      }
    }
    const auto drop = [&](const char* key) {
      const QString what = QLatin1String(key);
      note(group.line, QStringLiteral("アラーム %1 を使いません (%2 が%3)")
                           .arg(rule.name, what,
                                group.keys.contains(what) ? QStringLiteral("正しくありません")
                                                          : QStringLiteral("ありません")));
    };
    // The first lack found is the one reported. A level is needed only for above and below; the
    // other kinds load without it.
    if (!haveChannel)
      drop("channel");
    else if (!haveWhen)
      drop("when");
    else if ((rule.when == When::Above || rule.when == When::Below) && !haveLevel)
      drop("level");
    else
      settings.alarms.push_back(std::move(rule));
  }

  if (capture) {
    CaptureRule rule;
    bool haveStart = false;
    for (const QString& key : capture->order) {
      const int line = capture->keys.value(key);
      const QString value = valueText(*ini.settings, capture->name, key);
      if (key == u"start") {
        // Compared with the alarms kept above, letter case included, so a start that names a
        // dropped alarm gives no capture.
        const bool named = std::any_of(settings.alarms.begin(), settings.alarms.end(),
                                       [&](const AlarmRule& alarm) { return alarm.name == value; });
        if (named) {
          rule.start = value;
          haveStart = true;
        } else {
          note(line, QStringLiteral("start のアラーム %1 がないため記録しません").arg(value));
        }
      } else if (key == u"pre_s" || key == u"post_s") {
        if (const auto seconds = finiteNumber(value, 0.0, kMostCaptureS))
          (key == u"pre_s" ? rule.preS : rule.postS) = *seconds;
        else
          note(line, QStringLiteral("%1 の値が正しくありません (0 から %2 までの秒数)")
                         .arg(key, numberText(kMostCaptureS)));
      } else {
        note(line, QStringLiteral("%1 は使われない項目です").arg(key));
      }
    }
    // A start that was present but refused already has its note, so only an absent one is noted
    // here.
    if (haveStart)
      settings.capture = rule;
    else if (!capture->keys.contains(QStringLiteral("start")))
      note(capture->line, QStringLiteral("start がないため記録しません"));
  }
  return settings;
}

QByteArray alarmSettingsText(const AlarmSettings& settings) {
  QByteArray text;
  for (const AlarmRule& rule : settings.alarms) {
    const auto kind = static_cast<std::size_t>(rule.when);
    const QString when = QLatin1String(kWhenNames[kind < std::size(kWhenNames) ? kind : 0].name);
    text += "[alarm." + rule.name.toUtf8() + "]\n";
    const auto ref = parseChannel(rule.channel);
    text += "channel=" + (ref ? canonicalChannel(*ref) : rule.channel).toUtf8() + "\n";
    text += "when=" + when.toUtf8() + "\n";
    text += "level=" + numberText(rule.level).toUtf8() + "\n";
    text += "hysteresis=" + numberText(rule.hysteresis).toUtf8() + "\n";
    text += "hold_ms=" + QByteArray::number(rule.holdMs) + "\n";
    text += "message=" + quoted(rule.message) + "\n";
    text += QByteArray("sound=") + (rule.sound ? "true" : "false") + "\n\n";
  }
  if (settings.capture) {
    text += "[capture]\n";
    text += "start=" + settings.capture->start.toUtf8() + "\n";
    text += "pre_s=" + numberText(settings.capture->preS).toUtf8() + "\n";
    text += "post_s=" + numberText(settings.capture->postS).toUtf8() + "\n";
  }
  return text;
}

// Checks every rule before touching the file, so a refused set leaves the old file as it was. Two
// alarms of one name are refused because loading would merge their groups into one.
bool saveAlarmSettings(const QString& path, const AlarmSettings& settings, QString* error) {
  QStringList names;
  for (const AlarmRule& rule : settings.alarms) {
    QString reason;
    if (!validAlarmName(rule.name))
      reason = QStringLiteral("アラーム名が正しくありません");
    else if (names.contains(rule.name))
      reason = QStringLiteral("同じ名前のアラームがあります");
    else if (!parseChannel(rule.channel))
      reason = QStringLiteral("channel の値が正しくありません");
    if (!reason.isEmpty()) {
      if (error) *error = QStringLiteral("%1: %2 (%3)").arg(path, reason, rule.name);
      return false;
    }
    names << rule.name;
  }
  return replaceFileDurably(path, alarmSettingsText(settings), error);
}

}  // namespace kestrine::alarms
