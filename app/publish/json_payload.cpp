/*
 * Builds each payload by appending text to one std::string. runPayload describes a run's columns,
 * and rowsPayload carries bare arrays whose positions follow that order: entry 0 is the row's
 * time, entry 1 + n is cell n. Strings pass through appendJsonString for escaping, and a value
 * that is absent or not finite becomes null, so later entries keep their place. Nothing is kept
 * between calls.
 */
#include "json_payload.h"

#include <QTimeZone>
#include <cmath>

#include "common/number_format.h"

namespace kestrine::publish {

namespace {

void appendNumber(std::string& out, double value) {
  // JSON has no text for an infinity or a NaN.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char text[kGeneralNumberMaxLength];
  // The return value is taken as the length, so the text needs no terminating zero.
  out.append(text, appendGeneralNumber(text, value));
}

void appendInteger(std::string& out, uint64_t value) {
  out += std::to_string(value);
}

}  // namespace

QString jsonTopic(const QString& station, const char* leaf) {
  return QStringLiteral("kestrine/") + station + u'/' + QLatin1String(leaf);
}

std::string statusPayload(bool online) {
  return online ? R"({"state":"online"})" : R"({"state":"offline"})";
}

QDateTime runStartTime(const QString& runId) {
  // Built in UTC from its fields: no local-time conversion of the C library (whose time zone
  // state other threads share) on the publisher's thread.
  const QString text = runId.left(17);
  // The fields read below take 4+2+2 digits for the date and 2+2+2+3 for the time, 17 in all; a
  // shorter id fails here.
  bool ok = text.size() == 17;
  // One field that is not a number clears `ok` for good. Each call names its own offset, so the
  // order in which the arguments are evaluated does not matter.
  const auto field = [&](int at, int length) {
    bool fine = false;
    const int value = text.mid(at, length).toInt(&fine);
    ok = ok && fine;
    return value;
  };
  const QDate date(field(0, 4), field(4, 2), field(6, 2));
  const QTime time(field(8, 2), field(10, 2), field(12, 2), field(14, 3));
  if (!ok || !date.isValid() || !time.isValid()) return {};
  return QDateTime(date, time, QTimeZone::utc());
}

void appendJsonString(std::string& out, const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  out += '"';
  for (const char c : utf8) {
    // Where char is signed, the bytes of a multi-byte character are negative and would pass for
    // control characters without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  out += '"';
}

std::string runPayload(const QString& runId, const LogLayout& layout) {
  std::string out = R"({"run":)";
  appendJsonString(out, runId);
  out += R"(,"start":)";
  const QDateTime start = runStartTime(runId);
  if (start.isValid()) {
    // The offset in force when the run started, not today's: the two differ across a change to
    // summer time.
    const int offset = QTimeZone::systemTimeZone().offsetFromUtc(start);
    appendJsonString(out, start.toOffsetFromUtc(offset).toString(Qt::ISODateWithMs));
  } else {
    out += "null";
  }
  out += R"(,"view_mode":)" + std::to_string(layout.viewMode);
  out += R"(,"logging_period_ms":)" + std::to_string(layout.loggingPeriod);
  out += R"(,"columns":[{"title":)";
  appendJsonString(out, layout.titles.value(0));
  out += '}';
  // Titles repeat per device in the bit and analog logs: the device tells them apart.
  const int width = std::max(1, layout.groupWidth);
  for (int32_t column = 0; column < layout.cells; ++column) {
    // With a width of 3, columns 0 to 2 are group 0 and column 5 is group 1.
    const int group = column / width;
    out += R"(,{"title":)";
    // Shifted by one because title 0 went out ahead of the loop.
    appendJsonString(out, layout.titles.value(1 + column));
    if (group < layout.devices.size())
      out += R"(,"device":)" + std::to_string(layout.devices[group]);
    out += R"(,"comment":)";
    appendJsonString(out, layout.groupComments.value(group));
    if (const QString unit = layout.unit(column); !unit.isEmpty()) {
      out += R"(,"unit":)";
      appendJsonString(out, unit);
    }
    out += '}';
  }
  out += "]}";
  return out;
}

std::string rowsPayload(const QString& runId, uint32_t seq, uint64_t first,
                        std::span<const JournalRow> rows) {
  std::string out;
  // Only an estimate from the first row: 100 rows of 8 cells reserve 64 + 100 * (16 + 32) = 4864
  // bytes, and longer text still grows the string.
  out.reserve(64 + rows.size() * (16 + (rows.empty() ? 0 : rows[0].cells.size()) * 4));
  out += R"({"run":)";
  appendJsonString(out, runId);
  out += R"(,"seq":)";
  appendInteger(out, seq);
  out += R"(,"first":)";
  appendInteger(out, first);
  out += R"(,"rows":[)";
  bool firstRow = true;
  for (const JournalRow& row : rows) {
    if (!firstRow) out += ',';
    firstRow = false;
    out += '[';
    appendNumber(out, row.time);
    for (const LogCell& cell : row.cells) {
      out += ',';
      if (cell.present)
        appendNumber(out, cell.value);
      else
        out += "null";
    }
    out += ']';
  }
  out += "]}";
  return out;
}

}  // namespace kestrine::publish
