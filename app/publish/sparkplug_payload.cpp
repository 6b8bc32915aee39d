/*
 * Maps log rows to Sparkplug B protobuf payloads. A row's cells are cut into consecutive groups of
 * groupWidth, one group to a device, and cellsOf() is the one place that finds a device's share;
 * births, data and hasValue() all rely on it, so they agree on which cells belong together. The
 * functions keep no protocol state: sequence numbers and times come from the caller, who must
 * supply them in sending order.
 */
#include "sparkplug_payload.h"

#include <algorithm>

#include "sparkplug_b.pb.h"

namespace kestrine::publish::sparkplug {

namespace {

using Payload = org::eclipse::tahu::protobuf::Payload;
using Metric = org::eclipse::tahu::protobuf::Payload_Metric;
using PropertyValue = org::eclipse::tahu::protobuf::Payload_PropertyValue;

// At least 1, because deviceCount() divides by it.
int width(const LogLayout& layout) {
  return std::max(1, layout.groupWidth);
}

// The cells of `device`: [first, first + count) of a row.
std::pair<int, int> cellsOf(const LogLayout& layout, int device) {
  // The last device may be short: with width 16 and 40 cells, device 2 gets {32, 8}, and device 3,
  // past the end, gets a count of 0.
  const int first = device * width(layout);
  return {first, std::max(0, std::min(width(layout), layout.cells - first))};
}

uint32_t datatypeOf(const LogLayout& layout) {
  return layout.kind == LogLayout::Kind::Bit ? kBoolean : kDouble;
}

void setValue(Metric& metric, const LogLayout& layout, const LogCell* cell) {
  // Set even for a null value, so the metric still declares its type.
  metric.set_datatype(datatypeOf(layout));
  if (!cell || !cell->present) {
    metric.set_is_null(true);
  } else if (layout.kind == LogLayout::Kind::Bit) {
    metric.set_boolean_value(cell->value != 0.0);
  } else {
    metric.set_double_value(cell->value);
  }
}

std::string serialized(const Payload& payload) {
  std::string out;
  payload.SerializeToString(&out);
  return out;
}

}  // namespace

QString topic(const QString& group, const char* type, const QString& station,
              const QString& device) {
  QString out = QStringLiteral("spBv1.0/") + group + u'/' + QLatin1String(type) + u'/' + station;
  if (!device.isEmpty()) out += u'/' + device;
  return out;
}

int deviceCount(const LogLayout& layout) {
  // Rounds up so a partly filled last group still counts: 40 cells of width 16 give (40 + 15) / 16
  // = 3.
  return (layout.cells + width(layout) - 1) / width(layout);
}

QString deviceId(const LogLayout& layout, int device) {
  // Without an entry in the list the index itself becomes the number.
  const int number = device < layout.devices.size() ? layout.devices[device] : device;
  return (layout.kind == LogLayout::Kind::Analog ? QStringLiteral("probe") : QStringLiteral("io")) +
         QString::number(number);
}

std::string nbirth(uint64_t timestamp, uint64_t seq, uint64_t bdSeq) {
  Payload payload;
  payload.set_timestamp(timestamp);
  payload.set_seq(seq);
  Metric* bd = payload.add_metrics();
  bd->set_name("bdSeq");
  bd->set_timestamp(timestamp);
  bd->set_datatype(kInt64);
  // Must equal the bdSeq of the NDEATH registered as this connection's will: a host matches a
  // death to its birth by this number.
  bd->set_long_value(bdSeq);
  Metric* rebirth = payload.add_metrics();
  rebirth->set_name("Node Control/Rebirth");
  rebirth->set_timestamp(timestamp);
  rebirth->set_datatype(kBoolean);
  // Announced as false so that a host knows the metric and can write true to it, which
  // asksRebirth() looks for.
  rebirth->set_boolean_value(false);
  return serialized(payload);
}

std::string ndeath(uint64_t bdSeq) {
  Payload payload;
  Metric* bd = payload.add_metrics();
  bd->set_name("bdSeq");
  bd->set_datatype(kInt64);
  bd->set_long_value(bdSeq);
  return serialized(payload);
}

std::string dbirth(uint64_t timestamp, uint64_t seq, const LogLayout& layout, int device,
                   const JournalRow* row, uint64_t metricTimestamp, bool historical) {
  Payload payload;
  payload.set_timestamp(timestamp);
  payload.set_seq(seq);
  const auto [first, count] = cellsOf(layout, device);
  // Lists each metric of the device even when it has no value, since a DBIRTH declares the names
  // later DDATA may use.
  for (int k = 0; k < count; ++k) {
    Metric* metric = payload.add_metrics();
    // Titles have one more leading column than the cells, hence the 1: cell 0 is named by title 1.
    metric->set_name(layout.titles.value(1 + first + k).toStdString());
    metric->set_timestamp(metricTimestamp);
    if (historical) metric->set_is_historical(true);
    if (const QString unit = layout.unit(first + k); !unit.isEmpty()) {
      auto* properties = metric->mutable_properties();
      // Keys and values are parallel lists, so each key needs its value added at the same
      // position.
      properties->add_keys("engUnit");
      PropertyValue* value = properties->add_values();
      value->set_type(kString);
      value->set_string_value(unit.toStdString());
    }
    // The row may be absent or hold fewer cells than the layout; both give a null metric.
    const bool have = row && static_cast<std::size_t>(first + k) < row->cells.size();
    setValue(*metric, layout, have ? &row->cells[static_cast<std::size_t>(first + k)] : nullptr);
  }
  return serialized(payload);
}

std::string ddata(uint64_t timestamp, uint64_t seq, uint64_t runStartMs, const LogLayout& layout,
                  int device, std::span<const JournalRow> rows, uint64_t historicalBefore) {
  // Cleared, a payload keeps its metrics for the next one: a batch of 16 boards is thousands of
  // metrics ten times a second, and allocating each was most of the encoding's cost.
  thread_local Payload payload;
  // The payload outlives the call, so it still holds the previous message of this thread until
  // cleared.
  payload.Clear();
  payload.set_timestamp(timestamp);
  payload.set_seq(seq);
  const auto [first, count] = cellsOf(layout, device);
  std::vector<std::string> names;
  // Looked up and converted once per call, not again for each row.
  for (int k = 0; k < count; ++k) names.push_back(layout.titles.value(1 + first + k).toStdString());
  for (const JournalRow& row : rows) {
    // Elapsed time is in milliseconds and loses its fraction: 250.7 adds 250. A negative time
    // counts as 0, since converting a negative double to an unsigned type is undefined.
    const auto stamp = runStartMs + static_cast<uint64_t>(std::max(0.0, row.time));
    for (int k = 0; k < count; ++k) {
      Metric* metric = payload.add_metrics();
      metric->set_name(names[static_cast<std::size_t>(k)]);
      metric->set_timestamp(stamp);
      // A stamp equal to the limit is still current; a limit of 0 marks no row.
      if (stamp < historicalBefore) metric->set_is_historical(true);
      const auto index = static_cast<std::size_t>(first + k);
      setValue(*metric, layout, index < row.cells.size() ? &row.cells[index] : nullptr);
    }
  }
  return serialized(payload);
}

std::string ddeath(uint64_t timestamp, uint64_t seq) {
  Payload payload;
  payload.set_timestamp(timestamp);
  payload.set_seq(seq);
  return serialized(payload);
}

bool asksRebirth(const char* bytes, std::size_t length) {
  Payload payload;
  // ParseFromArray takes an int, so a greater length must be turned away before the cast.
  if (length > static_cast<std::size_t>(INT32_MAX) ||
      !payload.ParseFromArray(bytes, static_cast<int>(length)))
    return false;
  for (const Metric& metric : payload.metrics())
    if (metric.name() == "Node Control/Rebirth" && metric.has_boolean_value() &&
        metric.boolean_value())
      return true;
  return false;
}

// One filled cell is enough; a device with no cells in the layout has no value.
bool hasValue(const LogLayout& layout, int device, const JournalRow& row) {
  const auto [first, count] = cellsOf(layout, device);
  for (int k = 0; k < count; ++k) {
    const auto index = static_cast<std::size_t>(first + k);
    if (index < row.cells.size() && row.cells[index].present) return true;
  }
  return false;
}

}  // namespace kestrine::publish::sparkplug
