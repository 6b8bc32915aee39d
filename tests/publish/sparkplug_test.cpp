// Sparkplug B payloads, decoded again with the schema's own classes.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>
#include <functional>

#include "publish/sparkplug_payload.h"
#include "publish/sparkplug_session.h"
#include "sparkplug_b.pb.h"

namespace kestrine::publish::sparkplug {
namespace {

using Payload = org::eclipse::tahu::protobuf::Payload;

// EXPECT_TRUE rather than ASSERT_TRUE, because a gtest ASSERT can only return from a void
// function. Bytes that do not parse therefore fail the test, but the caller goes on with whatever
// was read until then.
Payload decode(const std::string& bytes) {
  Payload payload;
  EXPECT_TRUE(payload.ParseFromString(bytes));
  return payload;
}

// Two devices of eight bits: cells 0-7 belong to position 0 (device number 2), cells 8-15 to
// position 1 (number 7). Title 0 is the time column, so cell c is headed by title c + 1; cell 15
// has title 16, "b7". Both devices use the same eight names.
LogLayout bitLayout() {
  LogLayout layout;
  layout.kind = LogLayout::Kind::Bit;
  layout.groupWidth = 8;
  layout.cells = 16;
  layout.devices = {2, 7};
  layout.titles = {QStringLiteral("経過時間 [ms]")};
  for (int d = 0; d < 2; ++d)
    for (int k = 0; k < 8; ++k) layout.titles.append(QStringLiteral("b%1").arg(k));
  return layout;
}

// Cell c holds bit c % 8 of the pattern, lowest bit first, so both devices carry the same bits:
// 0b10000001 sets cells 0, 7, 8 and 15. With secondLost, cells 8-15 keep their number but are
// flagged as having no value.
JournalRow bitRow(double time, int pattern, bool secondLost) {
  JournalRow row;
  row.time = time;
  for (int c = 0; c < 16; ++c)
    row.cells.push_back({static_cast<double>((pattern >> (c % 8)) & 1), !(secondLost && c >= 8)});
  return row;
}

TEST(Sparkplug, TopicsAndDevices) {
  const LogLayout layout = bitLayout();
  EXPECT_EQ(topic(QStringLiteral("kestrine"), "NBIRTH", QStringLiteral("pc3")),
            u"spBv1.0/kestrine/NBIRTH/pc3");
  EXPECT_EQ(deviceCount(layout), 2);
  // The last argument of deviceId is the position in `devices`, not the device's number: position
  // 1 holds number 7, hence io7. The prefix follows the layout's kind, as the analog layout below
  // shows with probe4.
  EXPECT_EQ(topic(QStringLiteral("g"), "DDATA", QStringLiteral("pc3"), deviceId(layout, 1)),
            u"spBv1.0/g/DDATA/pc3/io7");
  LogLayout analog;
  analog.kind = LogLayout::Kind::Analog;
  analog.groupWidth = 6;
  analog.cells = 6;
  analog.devices = {4};
  EXPECT_EQ(deviceId(analog, 0), u"probe4");
}

TEST(Sparkplug, NodeBirthAndDeathCarryTheSameBdSeq) {
  const Payload birth = decode(nbirth(1700000000000, 0, 5));
  EXPECT_EQ(birth.seq(), 0u);
  EXPECT_EQ(birth.timestamp(), 1700000000000u);
  // An ASSERT, since the indexed reads below need both metrics to exist.
  ASSERT_EQ(birth.metrics_size(), 2);
  EXPECT_EQ(birth.metrics(0).name(), "bdSeq");
  EXPECT_EQ(birth.metrics(0).datatype(), kInt64);
  // The metric is declared kInt64, but the schema carries it in the unsigned long_value field,
  // hence 5u.
  EXPECT_EQ(birth.metrics(0).long_value(), 5u);
  EXPECT_EQ(birth.metrics(1).name(), "Node Control/Rebirth");
  EXPECT_EQ(birth.metrics(1).datatype(), kBoolean);
  EXPECT_FALSE(birth.metrics(1).boolean_value());
  const Payload death = decode(ndeath(5));
  // Absent is not the same as 0: a birth has seq 0 set, a death has no seq field at all.
  EXPECT_FALSE(death.has_seq());
  ASSERT_EQ(death.metrics_size(), 1);
  EXPECT_EQ(death.metrics(0).long_value(), 5u);
}

TEST(Sparkplug, DeviceMetricsAreNamedFromTheColumnsWithTheRowsTimes) {
  const LogLayout layout = bitLayout();
  const JournalRow first = bitRow(0, 0b10000001, false);
  // 1000 is the message's own time. The metrics are stamped with the run's start plus the row's
  // time instead, here 1700000000000 + 0.
  const Payload birth = decode(dbirth(1000, 3, layout, 1, &first, 1700000000000, false));
  EXPECT_EQ(birth.seq(), 3u);
  EXPECT_EQ(birth.timestamp(), 1000u);
  EXPECT_EQ(birth.metrics(0).timestamp(), 1700000000000u);
  ASSERT_EQ(birth.metrics_size(), 8);
  // Metric 7 of position 1 is cell 8 + 7 = 15.
  EXPECT_EQ(birth.metrics(7).name(), "b7");
  EXPECT_EQ(birth.metrics(7).datatype(), kBoolean);
  EXPECT_TRUE(birth.metrics(7).boolean_value());
  EXPECT_FALSE(birth.metrics(1).boolean_value());
  // Without a row every metric is declared with no value.
  const Payload empty = decode(dbirth(1000, 4, layout, 0, nullptr, 1000, false));
  EXPECT_TRUE(empty.metrics(0).is_null());

  // The second row has no values for the second device, whose metrics are the ones encoded below.
  const std::vector<JournalRow> rows = {bitRow(10, 1, false), bitRow(20, 2, true)};
  // Rows stamped before the second row's moment are historical.
  const Payload data = decode(ddata(5000, 9, 1700000000000, layout, 1, rows, 1700000000020));
  // Two rows of eight metrics in one message, row after row: metrics 0-7 come from the row at 10
  // ms, 8-15 from the row at 20 ms.
  ASSERT_EQ(data.metrics_size(), 16);
  EXPECT_EQ(data.metrics(0).timestamp(), 1700000000010u);
  EXPECT_EQ(data.metrics(8).timestamp(), 1700000000020u);
  EXPECT_TRUE(data.metrics(0).boolean_value());
  EXPECT_TRUE(data.metrics(0).is_historical());
  // The limit is exclusive: the row stamped ...020 equals it and counts as live, while ...010 lies
  // before it.
  EXPECT_FALSE(data.metrics(8).is_historical());
  EXPECT_TRUE(data.metrics(8).is_null());
  // hasValue looks at one device's cells only: the same row has none for position 1 and eight for
  // position 0.
  EXPECT_FALSE(hasValue(layout, 1, rows[1]));
  EXPECT_TRUE(hasValue(layout, 0, rows[1]));

  LogLayout values;
  values.kind = LogLayout::Kind::Channel;
  values.cells = 1;
  values.titles = {QStringLiteral("経過時間 [ms]"), QStringLiteral("ch3")};
  JournalRow value;
  value.time = 1;
  value.cells = {{-2.5, true}};
  // Run start 0 plus row time 1 gives stamp 1, which is not before the limit 0, so the value is
  // not historical.
  const Payload number = decode(ddata(0, 0, 0, values, 0, {&value, 1}, 0));
  EXPECT_EQ(number.metrics(0).name(), "ch3");
  EXPECT_EQ(number.metrics(0).datatype(), kDouble);
  EXPECT_EQ(number.metrics(0).double_value(), -2.5);
  EXPECT_FALSE(number.metrics(0).is_historical());
}

// A metric's unit is its "engUnit" property (a String) in the device's birth, where its column
// has one; the data messages carry none.
TEST(Sparkplug, TheBirthGivesAMetricWithAUnitItsEngUnit) {
  // Twelve cells under thirteen titles, the time column being the first; the second device's
  // inputs are cells 6-11.
  LogLayout analog;
  analog.kind = LogLayout::Kind::Analog;
  analog.groupWidth = 6;
  analog.cells = 12;
  analog.devices = {0, 4};
  analog.titles = {QStringLiteral("経過時間 [ms]")};
  for (int d = 0; d < 2; ++d)
    for (int a = 1; a <= 6; ++a) analog.titles.append(QStringLiteral("入力%1").arg(a));
  const Payload plain = decode(dbirth(1000, 1, analog, 1, nullptr, 1000, false));
  ASSERT_EQ(plain.metrics_size(), 6);
  for (const auto& metric : plain.metrics()) EXPECT_FALSE(metric.has_properties());

  // Units are indexed by cell, with no entry for the time column, so there is one fewer than there
  // are titles. An empty string means no unit.
  analog.units = QStringList(12, QString());
  // Cell 7 is input 7 - 6 = 1 of the second device, so the unit must turn up on metrics(1), titled
  // by entry 8, "入力2".
  analog.units[7] = QStringLiteral("℃");
  const Payload birth = decode(dbirth(1000, 1, analog, 1, nullptr, 1000, false));
  ASSERT_EQ(birth.metrics_size(), 6);
  EXPECT_EQ(birth.metrics(1).name(), "入力2");
  ASSERT_TRUE(birth.metrics(1).has_properties());
  const auto& properties = birth.metrics(1).properties();
  ASSERT_EQ(properties.keys_size(), 1);
  EXPECT_EQ(properties.keys(0), "engUnit");
  ASSERT_EQ(properties.values_size(), 1);
  EXPECT_EQ(properties.values(0).type(), kString);
  EXPECT_EQ(properties.values(0).string_value(), "℃");
  for (int k : {0, 2, 3, 4, 5}) EXPECT_FALSE(birth.metrics(k).has_properties()) << k;
  // The first device's inputs have no unit.
  const Payload first = decode(dbirth(1000, 2, analog, 0, nullptr, 1000, false));
  for (const auto& metric : first.metrics()) EXPECT_FALSE(metric.has_properties());
  JournalRow row;
  row.cells.assign(12, LogCell{1.0, true});
  // The same device that has the unit, so a property leaking into data messages would show here.
  const Payload data = decode(ddata(0, 3, 0, analog, 1, {&row, 1}, 0));
  ASSERT_EQ(data.metrics_size(), 6);
  for (const auto& metric : data.metrics()) EXPECT_FALSE(metric.has_properties());
}

TEST(Sparkplug, OnlyARebirthCommandAsksForRebirth) {
  // Serializes a payload with a single Boolean metric, so that the cases below differ only in name
  // and value.
  const auto command = [](const char* name, bool value) {
    Payload payload;
    auto* metric = payload.add_metrics();
    metric->set_name(name);
    metric->set_datatype(kBoolean);
    metric->set_boolean_value(value);
    return payload.SerializeAsString();
  };
  const std::string yes = command("Node Control/Rebirth", true);
  EXPECT_TRUE(asksRebirth(yes.data(), yes.size()));
  // The shortened command loses its boolean_value field, yet the metric's length prefix still
  // promises those two bytes, so it cannot be parsed.
  for (const std::string& no :
       {command("Node Control/Rebirth", false), command("Node Control/Reboot", true),
        std::string("\xff\xff\xff", 3), yes.substr(0, yes.size() - 2), std::string()})
    EXPECT_FALSE(asksRebirth(no.data(), no.size()));
}

// The edge node's session: what a stream of rows becomes, as a host reads it.
class EdgeNodeTest : public ::testing::Test {
 protected:
  static constexpr const char* kRun = "20260101000000000-1";
  // The same moment as the digits of kRun, read as UTC. A batch hands the node no start time, only
  // the run id, so the timestamps expected below hold only if the node derives the start from that
  // id. Change both together.
  const uint64_t runStart = static_cast<uint64_t>(
      QDateTime(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch());
  std::shared_ptr<const LogLayout> layout = std::make_shared<const LogLayout>(bitLayout());
  // Keeps its state between encode calls: which devices are born, the sequence number and the
  // moment of the connection. The order of calls within a test therefore matters.
  EdgeNode node{QStringLiteral("g"), QStringLiteral("pc3")};

  Outgoing batch(std::vector<JournalRow> rows, const char* run = kRun) {
    Outgoing message;
    message.runId = QString::fromLatin1(run);
    message.layout = layout;
    // Taken before the move on the next line, which empties `rows`.
    message.batch.count = static_cast<uint32_t>(rows.size());
    message.rows = std::make_shared<const std::vector<JournalRow>>(std::move(rows));
    return message;
  }
  // Rows every 10 ms from 0 to `lastMs`; the second device answers when `answers` says so.
  static std::vector<JournalRow> rowsUntil(double lastMs,
                                           const std::function<bool(double)>& answers) {
    std::vector<JournalRow> rows;
    // `lastMs` is included: 1000 gives 101 rows. Whole steps of 10 are exact in a double, so a
    // case may compare t with ==. The pattern changes with each row, which lets a birth's values
    // be matched to its row.
    for (double t = 0; t <= lastMs; t += 10)
      rows.push_back(bitRow(t, static_cast<int>(t / 10) & 0xff, !answers(t)));
    return rows;
  }
  std::vector<Wire> encode(const Outgoing& message) {
    std::vector<Wire> out;
    node.encode(message, runStart + 100000, out);
    return out;
  }
};

TEST_F(EdgeNodeTest, ADeviceDiesOnlyWhenItWasLostAndAnEmptyRowIsANullMetric) {
  // The lost bound of this layout (no logging period): 770 ms without a value.
  ASSERT_DOUBLE_EQ(lostSilenceMs(*layout), 770.0);
  // `messages` lists the types in order, with consecutive DDATA written once; `nullRows` counts
  // rows, each worth eight null metrics; `births` are milliseconds from the run's start.
  struct Case {
    const char* name;
    double lastMs;
    std::function<bool(double)> answers;
    const char* messages;  // of the second device
    int nullRows;
    std::vector<double> births;  // the rows its births carry
  };
  // In the silent case the last value is at 490 ms, so the bound ends at 490 + 770 = 1260. The
  // rows from 500 to 1260 are sent as nulls, 77 of them; after that the device dies and sends
  // nothing until its birth at 1500. Silence up to 1250 leaves 76 null rows and no death. Before
  // its first value a device is not born, so the last case has no nulls.
  const Case cases[] = {
      {"one row without its reply", 1000, [](double t) { return t != 50; }, "DBIRTH DDATA", 1, {0}},
      {"a reply every 200 ms for 10 s",
       9990,
       [](double t) { return static_cast<int>(t) % 200 == 0; },
       "DBIRTH DDATA",
       950,
       {0}},
      {"silent 1 s, past the bound",
       2000,
       [](double t) { return t < 500 || t >= 1500; },
       "DBIRTH DDATA DDEATH DBIRTH DDATA",
       77,
       {0, 1500}},
      {"silent 760 ms after its last value, within the bound",
       2000,
       [](double t) { return t < 500 || t > 1250; },
       "DBIRTH DDATA",
       76,
       {0}},
      {"no value in the first rows",
       1000,
       [](double t) { return t >= 300; },
       "DBIRTH DDATA",
       0,
       {300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new node for each case, or devices born in the previous one would get no DBIRTH here.
    node = EdgeNode(QStringLiteral("g"), QStringLiteral("pc3"));
    node.birth(runStart, 0, true);
    const std::vector<JournalRow> rows = rowsUntil(c.lastMs, c.answers);
    QStringList messages;
    QStringList first;
    int nulls = 0;
    std::vector<double> births;
    for (const Wire& wire : encode(batch(rows))) {
      const QStringList parts = QString::fromUtf8(wire.topic).split(u'/');
      // Prefix, group, type, node and device. A node-level topic has only four parts and would
      // fail here.
      ASSERT_EQ(parts.size(), 5);
      const Payload payload = decode(wire.payload);
      EXPECT_EQ(wire.qos, 1);
      if (parts[4] == u"io2") {
        first.append(parts[2]);
        continue;
      }
      ASSERT_EQ(parts[4], u"io7");
      // Only repeated DDATA is folded; a second birth or death in a row would still be listed and
      // fail the comparison.
      if (messages.isEmpty() || messages.last() != parts[2] || parts[2] != u"DDATA")
        messages.append(parts[2]);
      for (const auto& metric : payload.metrics()) nulls += metric.is_null() ? 1 : 0;
      if (parts[2] == u"DBIRTH") {
        ASSERT_EQ(payload.metrics_size(), 8);
        const double at = static_cast<double>(payload.metrics(0).timestamp() - runStart);
        births.push_back(at);
        // The birth carries the values of its row.
        const JournalRow& row = rows[static_cast<std::size_t>(at / 10)];
        for (int k = 0; k < 8; ++k) {
          EXPECT_FALSE(payload.metrics(k).is_null());
          EXPECT_EQ(payload.metrics(k).boolean_value(), row.cells[8 + k].value != 0.0) << k;
        }
      }
    }
    EXPECT_EQ(messages.join(u' '), QString::fromLatin1(c.messages));
    EXPECT_EQ(nulls, 8 * c.nullRows);
    EXPECT_EQ(births, c.births);
    // The first device answered every row.
    EXPECT_EQ(first.join(u' '), u"DBIRTH DDATA");
  }
}

TEST_F(EdgeNodeTest, RowsTakenOfflineOrSentAgainAreHistoricalAndBirthsCarryTheirRow) {
  // The connection is made 1000 ms into the run; this moment decides which rows are historical.
  const Wire nodeBirth = node.birth(runStart + 1000, 4, true);
  EXPECT_EQ(nodeBirth.topic, "spBv1.0/g/NBIRTH/pc3");
  EXPECT_EQ(nodeBirth.qos, 0);
  EXPECT_EQ(decode(nodeBirth.payload).seq(), 0u);
  Outgoing info;
  info.kind = Outgoing::Kind::RunInfo;
  info.runId = QString::fromLatin1(kRun);
  info.layout = layout;
  // The run's information alone sends nothing: devices are born by their first row.
  EXPECT_TRUE(encode(info).empty());

  // Rows from 500 to 1500 ms: those before the connection (1000 ms) were taken offline.
  std::vector<JournalRow> rows;
  // Eleven rows, of which the five from 500 to 900 ms lie before the connection. The row at 1000
  // ms is not historical.
  for (double t = 500; t <= 1500; t += 100) rows.push_back(bitRow(t, 0b101, false));
  // The last sequence number seen, 0 from the NBIRTH. `check` holds it by reference and raises it
  // for every message, so batches must be checked in the order they were encoded.
  uint64_t seq = 0;
  const auto check = [&](const std::vector<Wire>& wires, uint64_t historicalBefore,
                         const char* types) {
    QStringList seen;
    for (const Wire& wire : wires) {
      const Payload payload = decode(wire.payload);
      // Sequence numbers wrap: 255 is followed by 0.
      EXPECT_EQ(payload.seq(), ++seq % 256);
      seen.append(QString::fromUtf8(wire.topic).section(u'/', 2, 2));
      for (const auto& metric : payload.metrics())
        EXPECT_EQ(metric.is_historical(), metric.timestamp() < historicalBefore)
            << wire.topic.toStdString() << " " << metric.timestamp() - runStart;
    }
    EXPECT_EQ(seen.join(u' '), QString::fromLatin1(types));
  };
  const std::vector<Wire> live = encode(batch(rows));
  // Each device's birth comes directly before its own data, not all births first.
  check(live, runStart + 1000, "DBIRTH DDATA DBIRTH DDATA");
  EXPECT_EQ(decode(live[0].payload).metrics(0).timestamp(), runStart + 500);
  // The same rows once more after a lost connection's acknowledgement: historical, every one.
  Outgoing again = batch(rows);
  // Every stamp is below the UINT64_MAX limit used next, so all metrics must be historical, even
  // those after the connection. Both devices are still alive, so no births are expected.
  again.resent = true;
  check(encode(again), UINT64_MAX, "DDATA DDATA");

  // A host's rebirth command: NBIRTH with seq 0, every device born again by its next row; the
  // connection, and so what is historical, stays.
  EXPECT_EQ(decode(node.birth(runStart + 5000, 4, false).payload).seq(), 0u);
  // The NBIRTH above took 0 again, so the next device message must carry 1.
  seq = 0;
  // Used for two runs, as batch takes a copy. In the first, all rows follow the connection at 1000
  // ms; the second run's id starts ten seconds later, so its rows are live too.
  std::vector<JournalRow> later;
  for (double t = 1600; t <= 1800; t += 100) later.push_back(bitRow(t, 0b11, false));
  check(encode(batch(later)), runStart + 1000, "DBIRTH DDATA DBIRTH DDATA");

  // The next run: the devices of the last one die first.
  check(encode(batch(later, "20260101000010000-1")), 0, "DDEATH DDEATH DBIRTH DDATA DBIRTH DDATA");
}

}  // namespace
}  // namespace kestrine::publish::sparkplug
