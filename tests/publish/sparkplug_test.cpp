// Sparkplug B payloads, decoded again with the schema's own classes.
#include <gtest/gtest.h>

#include "publish/sparkplug_payload.h"
#include "sparkplug_b.pb.h"

namespace kestrine::publish::sparkplug {
namespace {

using Payload = org::eclipse::tahu::protobuf::Payload;

Payload decode(const std::string& bytes) {
  Payload payload;
  EXPECT_TRUE(payload.ParseFromString(bytes));
  return payload;
}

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
  ASSERT_EQ(birth.metrics_size(), 2);
  EXPECT_EQ(birth.metrics(0).name(), "bdSeq");
  EXPECT_EQ(birth.metrics(0).datatype(), kInt64);
  EXPECT_EQ(birth.metrics(0).long_value(), 5u);
  EXPECT_EQ(birth.metrics(1).name(), "Node Control/Rebirth");
  EXPECT_EQ(birth.metrics(1).datatype(), kBoolean);
  EXPECT_FALSE(birth.metrics(1).boolean_value());
  const Payload death = decode(ndeath(5));
  EXPECT_FALSE(death.has_seq());
  ASSERT_EQ(death.metrics_size(), 1);
  EXPECT_EQ(death.metrics(0).long_value(), 5u);
}

TEST(Sparkplug, DeviceMetricsAreNamedFromTheColumnsWithTheRowsTimes) {
  const LogLayout layout = bitLayout();
  const JournalRow first = bitRow(0, 0b10000001, false);
  const Payload birth = decode(dbirth(1000, 3, layout, 1, &first));
  EXPECT_EQ(birth.seq(), 3u);
  ASSERT_EQ(birth.metrics_size(), 8);
  EXPECT_EQ(birth.metrics(7).name(), "b7");
  EXPECT_EQ(birth.metrics(7).datatype(), kBoolean);
  EXPECT_TRUE(birth.metrics(7).boolean_value());
  EXPECT_FALSE(birth.metrics(1).boolean_value());
  // Without a row every metric is declared with no value.
  const Payload empty = decode(dbirth(1000, 4, layout, 0, nullptr));
  EXPECT_TRUE(empty.metrics(0).is_null());

  const std::vector<JournalRow> rows = {bitRow(10, 1, false), bitRow(20, 2, true)};
  const Payload data = decode(ddata(5000, 9, 1700000000000, layout, 1, rows, true));
  ASSERT_EQ(data.metrics_size(), 16);
  EXPECT_EQ(data.metrics(0).timestamp(), 1700000000010u);
  EXPECT_EQ(data.metrics(8).timestamp(), 1700000000020u);
  EXPECT_TRUE(data.metrics(0).boolean_value());
  EXPECT_TRUE(data.metrics(0).is_historical());
  EXPECT_TRUE(data.metrics(8).is_null());
  EXPECT_TRUE(deviceLost(layout, 1, rows[1]));
  EXPECT_FALSE(deviceLost(layout, 0, rows[1]));

  LogLayout values;
  values.kind = LogLayout::Kind::Channel;
  values.cells = 1;
  values.titles = {QStringLiteral("経過時間 [ms]"), QStringLiteral("ch3")};
  JournalRow value;
  value.time = 1;
  value.cells = {{-2.5, true}};
  const Payload number = decode(ddata(0, 0, 0, values, 0, {&value, 1}, false));
  EXPECT_EQ(number.metrics(0).name(), "ch3");
  EXPECT_EQ(number.metrics(0).datatype(), kDouble);
  EXPECT_EQ(number.metrics(0).double_value(), -2.5);
  EXPECT_FALSE(number.metrics(0).is_historical());
}

// A metric's unit is its "engUnit" property (a String) in the device's birth, where its column
// has one; the data messages carry none.
TEST(Sparkplug, TheBirthGivesAMetricWithAUnitItsEngUnit) {
  LogLayout analog;
  analog.kind = LogLayout::Kind::Analog;
  analog.groupWidth = 6;
  analog.cells = 12;
  analog.devices = {0, 4};
  analog.titles = {QStringLiteral("経過時間 [ms]")};
  for (int d = 0; d < 2; ++d)
    for (int a = 1; a <= 6; ++a) analog.titles.append(QStringLiteral("入力%1").arg(a));
  const Payload plain = decode(dbirth(1000, 1, analog, 1, nullptr));
  ASSERT_EQ(plain.metrics_size(), 6);
  for (const auto& metric : plain.metrics()) EXPECT_FALSE(metric.has_properties());

  analog.units = QStringList(12, QString());
  analog.units[7] = QStringLiteral("℃");
  const Payload birth = decode(dbirth(1000, 1, analog, 1, nullptr));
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
  const Payload first = decode(dbirth(1000, 2, analog, 0, nullptr));
  for (const auto& metric : first.metrics()) EXPECT_FALSE(metric.has_properties());
  JournalRow row;
  row.cells.assign(12, LogCell{1.0, true});
  const Payload data = decode(ddata(0, 3, 0, analog, 1, {&row, 1}, false));
  ASSERT_EQ(data.metrics_size(), 6);
  for (const auto& metric : data.metrics()) EXPECT_FALSE(metric.has_properties());
}

TEST(Sparkplug, OnlyARebirthCommandAsksForRebirth) {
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
  for (const std::string& no :
       {command("Node Control/Rebirth", false), command("Node Control/Reboot", true),
        std::string("\xff\xff\xff", 3), yes.substr(0, yes.size() - 2), std::string()})
    EXPECT_FALSE(asksRebirth(no.data(), no.size()));
}

}  // namespace
}  // namespace kestrine::publish::sparkplug
