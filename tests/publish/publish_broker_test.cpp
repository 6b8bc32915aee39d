// Publishing against a real Mosquitto started on a free loopback port, with a CA, a server
// certificate and a password made at test time. Every case checks what a QoS 1 subscriber got
// against the CSV log files row by row.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "common/number_format.h"
#include "logging/run_journal.h"
#include "settings/elm327_info.h"
#include "settings/file_save_system.h"
#include "sparkplug_b.pb.h"
#include "tests/publish/publish_fixture.h"

namespace kestrine::publish {
namespace {

using namespace std::chrono_literals;
using test::freePort;
using test::listening;

const QString kDriver = QStringLiteral(KESTRINE_TEST_DIR "/publish_run_driver");

bool run(const QString& program, const QStringList& args) {
  QProcess process;
  process.start(program, args);
  return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
         process.exitCode() == 0;
}

// Mosquitto with a plain and a TLS listener, both asking for the password; persistent, so a
// subscriber's queued messages outlive a restart, and queueing QoS 0 too (the NBIRTH), so a
// subscriber that reconnects after the broker's restart misses none.
class Broker {
 public:
  explicit Broker(const QString& folder) : folder_(folder) {
    QDir().mkpath(folder_);
    plainPort = freePort();
    tlsPort = freePort();
    makeCertificates();
    const QString passwords = folder_ + QStringLiteral("/passwd");
    run(QStringLiteral("mosquitto_passwd"), {QStringLiteral("-b"), QStringLiteral("-c"), passwords,
                                             QStringLiteral("kes"), QStringLiteral("right-pw")});
    QFile conf(folder_ + QStringLiteral("/mosquitto.conf"));
    conf.open(QIODevice::WriteOnly);
    // Run as root, Mosquitto would turn into the user "mosquitto", who cannot use these files.
    const passwd* self = ::getpwuid(::getuid());
    conf.write((QStringLiteral("user ") + QString::fromLocal8Bit(self ? self->pw_name : "root") +
                QStringLiteral("\n"))
                   .toUtf8());
    conf.write(QStringLiteral("per_listener_settings false\n"
                              "allow_anonymous false\npassword_file %1\n"
                              "persistence true\npersistence_location %2/\n"
                              "max_queued_messages 0\nqueue_qos0_messages true\n"
                              "log_dest none\n"
                              "listener %3 127.0.0.1\n"
                              "listener %4 127.0.0.1\ncafile %2/ca.pem\ncertfile %2/server.pem\n"
                              "keyfile %2/server.key\n")
                   .arg(passwords, folder_)
                   .arg(plainPort)
                   .arg(tlsPort)
                   .toUtf8());
  }
  ~Broker() { stop(); }

  void start() {
    process_.start(QStringLiteral("/usr/sbin/mosquitto"),
                   {QStringLiteral("-c"), folder_ + QStringLiteral("/mosquitto.conf")});
    ASSERT_TRUE(process_.waitForStarted());
    // Up to half a minute: a busy machine (a full parallel test run) starts it slowly.
    for (int i = 0; i < 1200 && process_.state() == QProcess::Running &&
                    !(listening(plainPort) && listening(tlsPort));
         ++i)
      std::this_thread::sleep_for(25ms);
    ASSERT_TRUE(listening(plainPort)) << process_.readAllStandardError().toStdString();
  }
  void stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    process_.waitForFinished(10000);
  }

  QString ca() const { return folder_ + QStringLiteral("/ca.pem"); }
  QString otherCa() const { return folder_ + QStringLiteral("/other-ca.pem"); }

  int plainPort = 0;
  int tlsPort = 0;

 private:
  void makeCa(const QString& name) {
    ASSERT_TRUE(run(QStringLiteral("openssl"),
                    {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                     QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                     QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=") + name,
                     QStringLiteral("-keyout"), folder_ + u'/' + name + QStringLiteral(".key"),
                     QStringLiteral("-out"), folder_ + u'/' + name + QStringLiteral(".pem")}));
  }
  void makeCertificates() {
    makeCa(QStringLiteral("ca"));
    makeCa(QStringLiteral("other-ca"));
    QFile ext(folder_ + QStringLiteral("/server.ext"));
    ext.open(QIODevice::WriteOnly);
    ext.write("subjectAltName=IP:127.0.0.1\n");
    ext.close();
    ASSERT_TRUE(
        run(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
             QStringLiteral("-nodes"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
             QStringLiteral("-keyout"), folder_ + QStringLiteral("/server.key"),
             QStringLiteral("-out"), folder_ + QStringLiteral("/server.csr")}));
    ASSERT_TRUE(
        run(QStringLiteral("openssl"),
            {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
             folder_ + QStringLiteral("/server.csr"), QStringLiteral("-CA"), ca(),
             QStringLiteral("-CAkey"), folder_ + QStringLiteral("/ca.key"),
             QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
             QStringLiteral("-extfile"), folder_ + QStringLiteral("/server.ext"),
             QStringLiteral("-out"), folder_ + QStringLiteral("/server.pem")}));
  }

  QString folder_;
  QProcess process_;
};

// A QoS 1 subscriber of kestrine/#, with a session the broker keeps while it is away. Threaded,
// libmosquitto's own thread reads; otherwise the test's thread does in pump(), so the test
// process starts children with no thread running (ThreadSanitizer loses track of a process
// that forks with threads running, and dies when it starts a thread after that).
class Subscriber {
 public:
  explicit Subscriber(int port, const char* filter = "kestrine/#", bool threaded = true)
      : filter_(filter), threaded_(threaded) {
    mosquitto_lib_init();
    client_ = mosquitto_new("publish-test-subscriber", false, this);
    mosquitto_username_pw_set(client_, "kes", "right-pw");
    mosquitto_connect_callback_set(client_, [](mosquitto* client, void* self, int rc) {
      if (rc == 0) mosquitto_subscribe(client, nullptr, static_cast<Subscriber*>(self)->filter_, 1);
    });
    mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int, int, const int*) {
      static_cast<Subscriber*>(self)->subscribed_.store(true);
    });
    mosquitto_message_callback_set(
        client_, [](mosquitto*, void* self, const mosquitto_message* message) {
          auto* subscriber = static_cast<Subscriber*>(self);
          std::lock_guard lock(subscriber->mutex_);
          subscriber->messages_.emplace_back(
              QString::fromUtf8(message->topic),
              QByteArray(static_cast<const char*>(message->payload), message->payloadlen));
          subscriber->qos_.push_back(message->qos);
        });
    mosquitto_reconnect_delay_set(client_, 1, 1, false);
    mosquitto_connect(client_, "127.0.0.1", port, 30);
    if (!threaded_) return;
    mosquitto_loop_start(client_);
    std::this_thread::sleep_for(300ms);
  }
  ~Subscriber() {
    mosquitto_disconnect(client_);
    if (threaded_) mosquitto_loop_stop(client_, true);
    mosquitto_destroy(client_);
  }
  // Unthreaded: reads and writes what is due, waiting up to 25 ms; connects again once the
  // connection is gone (the broker keeps the session).
  void pump() {
    if (threaded_) {
      std::this_thread::sleep_for(25ms);
      return;
    }
    if (mosquitto_loop(client_, 25, 1) != MOSQ_ERR_SUCCESS &&
        mosquitto_reconnect(client_) != MOSQ_ERR_SUCCESS)
      std::this_thread::sleep_for(25ms);
  }
  // Unthreaded: pumps until the child process ends (up to 90 s).
  void pumpUntilFinished(QProcess& process) {
    for (int i = 0; i < 3600 && !process.waitForFinished(0); ++i) pump();
  }
  void publish(const char* topic, const std::string& payload) {
    mosquitto_publish(client_, nullptr, topic, static_cast<int>(payload.size()), payload.data(), 1,
                      false);
  }
  // Waits (up to a minute) until the broker has confirmed the subscription.
  bool waitSubscribed() {
    for (int i = 0; i < 2400 && !subscribed_.load(); ++i) pump();
    return subscribed_.load();
  }
  std::vector<std::pair<QString, QByteArray>> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  // The QoS each message came with, in the order of messages().
  std::vector<int> qos() {
    std::lock_guard lock(mutex_);
    return qos_;
  }
  // Waits (up to a minute) until the messages so far satisfy `wanted`.
  template <typename Wanted>
  bool waitUntil(Wanted wanted) {
    for (int i = 0; i < 2400; ++i) {
      if (wanted(messages())) return true;
      pump();
    }
    return false;
  }

 private:
  const char* const filter_;
  const bool threaded_;
  mosquitto* client_ = nullptr;
  // Set by libmosquitto's thread.
  std::atomic<bool> subscribed_{false};
  // Filled by libmosquitto's thread, read by the test.
  std::mutex mutex_;
  std::vector<std::pair<QString, QByteArray>> messages_;
  std::vector<int> qos_;
};

// The data rows of every CSV log in a folder, oldest file first, each as its trimmed fields.
std::vector<QStringList> csvRows(const QString& folder) {
  std::vector<QStringList> rows;
  QDir dir(folder);
  for (const QString& name : dir.entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name)) {
    QFile file(dir.filePath(name));
    file.open(QIODevice::ReadOnly);
    bool data = false;
    for (const QByteArray& line : file.readAll().split('\n')) {
      if (!data) {
        data = line.contains("[ms]");
        continue;
      }
      if (line.trimmed().isEmpty()) continue;
      QStringList fields;
      for (const QByteArray& field : line.split(','))
        fields.append(QString::fromLatin1(field.trimmed()));
      rows.push_back(fields);
    }
  }
  return rows;
}

struct Published {
  // Rows by their run number; each batch once, after checking repeats are the same.
  std::map<uint64_t, QStringList> rows;
  int batches = 0;
  int repeats = 0;
  QString run;
};

QString cellText(const QJsonValue& value) {
  return value.isNull() ? QString() : generalNumberText(value.toDouble());
}

Published published(const std::vector<std::pair<QString, QByteArray>>& messages) {
  Published out;
  std::map<qint64, QByteArray> bySeq;
  for (const auto& [topic, payload] : messages) {
    if (!topic.endsWith(QLatin1String("/rows"))) continue;
    const QJsonObject batch = QJsonDocument::fromJson(payload).object();
    const qint64 seq = batch[QStringLiteral("seq")].toInteger();
    out.run = batch[QStringLiteral("run")].toString();
    if (auto it = bySeq.find(seq); it != bySeq.end()) {
      EXPECT_EQ(it->second, payload) << "a repeated seq with other rows: " << seq;
      ++out.repeats;
      continue;
    }
    bySeq[seq] = payload;
    ++out.batches;
    uint64_t number = static_cast<uint64_t>(batch[QStringLiteral("first")].toInteger());
    for (const QJsonValue& row : batch[QStringLiteral("rows")].toArray()) {
      QStringList fields;
      for (const QJsonValue& value : row.toArray()) fields.append(cellText(value));
      EXPECT_TRUE(out.rows.emplace(number++, fields).second) << "row published twice";
    }
  }
  return out;
}

// Every published row is the CSV row of its number; with `all`, none is missing.
void expectSameRows(const Published& got, const std::vector<QStringList>& csv, bool all) {
  if (all) {
    EXPECT_EQ(got.rows.size(), csv.size());
    for (uint64_t number = 0; number < csv.size(); ++number) {
      if (got.rows.count(number)) continue;
      uint64_t end = number;
      while (end < csv.size() && !got.rows.count(end)) ++end;
      ADD_FAILURE() << "rows " << number << " to " << end - 1 << " were not published";
      number = end;
    }
  }
  for (const auto& [number, fields] : got.rows) {
    ASSERT_LT(number, csv.size());
    // The CSV row ends with no separator after the last channel value.
    EXPECT_EQ(fields, csv[number]) << "row " << number;
  }
}

class PublishBroker : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QFile::exists(kDriver));
    broker = std::make_unique<Broker>(dir.filePath(QStringLiteral("broker")));
    QDir().mkpath(dir.filePath(QStringLiteral("logs")));
    writePassword(QStringLiteral("right-pw"));
  }
  void writePassword(const QString& password) {
    QFile file(dir.filePath(QStringLiteral("pw")));
    file.open(QIODevice::WriteOnly);
    file.write(password.toUtf8());
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  }
  void writeConf(bool tls, const QString& ca, int backlogMb = 1024,
                 const QString& format = QStringLiteral("json")) {
    QFile file(dir.filePath(QStringLiteral("publish.conf")));
    file.open(QIODevice::WriteOnly);
    file.write(QStringLiteral("[mqtt]\nurl=%1://127.0.0.1:%2\nstation=st1\nusername=kes\n"
                              "password_file=%3\nca_file=%4\nbacklog_mb=%5\nformat=%6\n"
                              "group=plant\n")
                   .arg(tls ? QStringLiteral("mqtts") : QStringLiteral("mqtt"))
                   .arg(tls ? broker->tlsPort : broker->plainPort)
                   .arg(dir.filePath(QStringLiteral("pw")), ca)
                   .arg(backlogMb)
                   .arg(format)
                   .toUtf8());
  }
  void startDriver(QProcess& driver, int rows, int segmentRows, int intervalUs, int waitMs,
                   bool recover = false) {
    QStringList args = {dir.filePath(QStringLiteral("publish.conf")),
                        dir.filePath(QStringLiteral("journal")),
                        dir.filePath(QStringLiteral("ledger")),
                        dir.filePath(QStringLiteral("logs")),
                        QString::number(rows),
                        QString::number(segmentRows),
                        QString::number(intervalUs),
                        QString::number(waitMs)};
    if (recover) args.append(QStringLiteral("recover"));
    driver.start(kDriver, args);
    ASSERT_TRUE(driver.waitForStarted());
  }
  QString finish(QProcess& driver) {
    EXPECT_TRUE(driver.state() == QProcess::NotRunning || driver.waitForFinished(90000));
    EXPECT_EQ(driver.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(driver.exitCode(), 0) << driver.readAllStandardError().toStdString();
    return QString::fromUtf8(driver.readAllStandardOutput());
  }
  // Rows the journal still holds.
  size_t journalRows() {
    size_t rows = 0;
    const QString folder = dir.filePath(QStringLiteral("journal"));
    for (const QString& name : journalSegments(folder))
      rows += readJournalSegment(folder + u'/' + name).rows.size();
    return rows;
  }
  // Waits until the subscriber has `rows` rows (or a minute has passed: a sanitized build on a
  // busy machine drains a large backlog slowly).
  Published waitFor(Subscriber& subscriber, size_t rows) {
    Published got;
    for (int i = 0; i < 1200; ++i) {
      got = published(subscriber.messages());
      if (got.rows.size() >= rows) break;
      std::this_thread::sleep_for(50ms);
    }
    return got;
  }

  // A copy of the program folder with a config.dat that logs CSV every 10 ms and this test's
  // publish.conf, and a simulator of two boards for it.
  void prepareProgram(const QString& program, const QString& logs, const QString& devices,
                      QProcess& simulator) {
    QDir().mkpath(program);
    for (const char* file :
         {"kestrine", "kestrine-hidsim", "liborv100.so", "liborv_usb_io.so", "liborv_usb_probe.so"})
      ASSERT_TRUE(QFile::copy(QStringLiteral(KESTRINE_PROGRAM_DIR "/") + QLatin1String(file),
                              program + u'/' + QLatin1String(file)))
          << file;
    ELM327_Info device;
    device.Param_ALL_Clear();
    device.t_ViewCh = 1;
    device.t_LogSave_Enable = 1;
    device.t_LogSaveFormat = 2;
    device.t_LogSaveFilePath_mode = 2;
    device.t_LogSaveFilePath = logs;
    device.t_LogSampling = 10;
    ASSERT_EQ(FileSaveSystem(program).Config_Write(device), FileSaveSystem::kWritten);
    writeConf(false, {});
    ASSERT_TRUE(QFile::copy(dir.filePath(QStringLiteral("publish.conf")),
                            program + QStringLiteral("/publish.conf")));
    simulator.start(program + QStringLiteral("/kestrine-hidsim"),
                    {QStringLiteral("--dir"), devices, QStringLiteral("io:0,port=counter"),
                     QStringLiteral("io:3,port=counter")});
    ASSERT_TRUE(simulator.waitForReadyRead(10000));
  }
  // Starts the program of prepareProgram; with `run` the demo facility presses the start control.
  void startProgram(QProcess& process, const QString& program, const QString& devices,
                    const QString& runtime, bool run) {
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("KESTRINE_HID_SIM_DIR"), devices);
    if (run) env.insert(QStringLiteral("KESTRINE_DEMO_SCREENSHOTS"), dir.filePath("shots"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(program);
    process.start(program + QStringLiteral("/kestrine"), QStringList());
    ASSERT_TRUE(process.waitForStarted(5000));
  }

  QTemporaryDir dir;
  std::unique_ptr<Broker> broker;
};

TEST_F(PublishBroker, BrokerDownAtTheStartThenUp) {
  writeConf(false, {});
  QProcess driver;
  startDriver(driver, 3000, 1000, 1000, 30000);
  std::this_thread::sleep_for(1500ms);
  broker->start();
  Subscriber subscriber(broker->plainPort);
  const QString output = finish(driver);
  EXPECT_TRUE(output.contains(QStringLiteral("WAITING 0"))) << output.toStdString();
  const std::vector<QStringList> csv = csvRows(dir.filePath(QStringLiteral("logs")));
  ASSERT_EQ(csv.size(), 3000u);
  expectSameRows(waitFor(subscriber, csv.size()), csv, true);
  EXPECT_EQ(journalRows(), 0u);
  // The run and the station's state, retained.
  bool run = false;
  bool online = false;
  for (const auto& [topic, payload] : subscriber.messages()) {
    run = run || (topic == u"kestrine/st1/run" && payload.contains("\"view_mode\":3"));
    online = online || (topic == u"kestrine/st1/status" && payload == R"({"state":"online"})");
  }
  EXPECT_TRUE(run);
  EXPECT_TRUE(online);
}

TEST_F(PublishBroker, BrokerStoppedAndStartedMidRunOverTls) {
  writeConf(true, broker->ca());
  broker->start();
  Subscriber subscriber(broker->plainPort);
  QProcess driver;
  startDriver(driver, 4000, 1500, 1000, 30000);
  std::this_thread::sleep_for(1200ms);
  broker->stop();
  std::this_thread::sleep_for(1200ms);
  broker->start();
  const QString output = finish(driver);
  EXPECT_TRUE(output.contains(QStringLiteral("WAITING 0"))) << output.toStdString();
  const std::vector<QStringList> csv = csvRows(dir.filePath(QStringLiteral("logs")));
  ASSERT_EQ(csv.size(), 4000u);
  expectSameRows(waitFor(subscriber, csv.size()), csv, true);
  EXPECT_EQ(journalRows(), 0u);
}

TEST_F(PublishBroker, KilledWithUnacknowledgedRowsPublishesTheRestAtTheNextStart) {
  writeConf(false, {});
  broker->start();
  Subscriber subscriber(broker->plainPort);
  QProcess driver;
  startDriver(driver, 6000, 1000, 1000, 30000);
  std::this_thread::sleep_for(1500ms);
  // Rows keep coming while the broker is away: then the kill.
  broker->stop();
  std::this_thread::sleep_for(1500ms);
  ::kill(static_cast<pid_t>(driver.processId()), SIGKILL);
  driver.waitForFinished();
  EXPECT_GT(journalRows(), 0u);
  broker->start();
  QProcess next;
  startDriver(next, 0, 1000, 0, 30000, true);
  const QString output = finish(next);
  EXPECT_TRUE(output.contains(QStringLiteral("WAITING 0"))) << output.toStdString();
  const std::vector<QStringList> csv = csvRows(dir.filePath(QStringLiteral("logs")));
  ASSERT_GT(csv.size(), 1500u);
  // Every row up to the kill is in the log files (recovered too) and published once each.
  expectSameRows(waitFor(subscriber, csv.size()), csv, true);
  EXPECT_EQ(journalRows(), 0u);
}

TEST_F(PublishBroker, WrongPasswordAndWrongCaTellWhyAndKeepTheRows) {
  struct Case {
    bool tls;
    bool wrongPassword;
    const char* reason;
  };
  broker->start();
  for (const Case& c : {Case{false, true, "not authorised"}, Case{true, false, "TLS"}}) {
    SCOPED_TRACE(c.reason);
    writePassword(c.wrongPassword ? QStringLiteral("wrong-pw") : QStringLiteral("right-pw"));
    writeConf(c.tls, c.tls ? broker->otherCa() : QString());
    QDir(dir.filePath(QStringLiteral("journal"))).removeRecursively();
    QDir(dir.filePath(QStringLiteral("ledger"))).removeRecursively();
    QProcess driver;
    startDriver(driver, 500, 200, 1000, 2000);
    const QString output = finish(driver);
    EXPECT_TRUE(output.contains(QStringLiteral("MQTT: 未接続"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QLatin1String(c.reason), Qt::CaseInsensitive))
        << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("right-pw")));
    EXPECT_FALSE(output.contains(QStringLiteral("WAITING 0"))) << output.toStdString();
    // Rows kept for the broker: the journal still holds every one.
    EXPECT_EQ(journalRows(), 500u);
  }
}

TEST_F(PublishBroker, PastTheBacklogCapTheOldestRowsAreGivenUpAndTheLogsKeepAll) {
  // 1 MB holds about 20000 rows of this run: 60000 rows while the broker is away.
  writeConf(false, {}, 1);
  // The subscriber's session is on the broker before the run, so nothing the program publishes
  // as soon as the broker is back can pass it by.
  broker->start();
  Subscriber subscriber(broker->plainPort);
  ASSERT_TRUE(subscriber.waitSubscribed());
  broker->stop();
  QProcess driver;
  startDriver(driver, 60000, 20001, 20, 30000);
  ASSERT_TRUE(driver.waitForReadyRead(60000));
  broker->start();
  const QString output = finish(driver);
  const std::vector<QStringList> csv = csvRows(dir.filePath(QStringLiteral("logs")));
  ASSERT_EQ(csv.size(), 60000u);
  const QRegularExpressionMatch match =
      QRegularExpression(QStringLiteral("GIVEN_UP (\\d+)")).match(output);
  ASSERT_TRUE(match.hasMatch()) << output.toStdString();
  const uint64_t givenUp = match.captured(1).toULongLong();
  EXPECT_GT(givenUp, 20000u);
  EXPECT_TRUE(output.contains(QStringLiteral("保持上限により送信を断念した行")))
      << output.toStdString();
  const Published got = waitFor(subscriber, csv.size() - givenUp);
  EXPECT_EQ(got.rows.size(), csv.size() - givenUp);
  expectSameRows(got, csv, false);
  // The newest rows are the ones kept.
  ASSERT_FALSE(got.rows.empty());
  EXPECT_EQ(got.rows.rbegin()->first, csv.size() - 1);
  EXPECT_EQ(journalRows(), 0u);
}

using SparkplugPayload = org::eclipse::tahu::protobuf::Payload;

// The driver's devices and their metric names.
const QStringList kDevices = {QStringLiteral("io0"), QStringLiteral("io3"), QStringLiteral("io5"),
                              QStringLiteral("io9")};

// The driver's rows are stamped with the run start from its id plus their number in ms.
uint64_t runStartOf(const std::vector<std::pair<QString, QByteArray>>& messages) {
  uint64_t start = UINT64_MAX;
  for (const auto& [topic, bytes] : messages) {
    if (!topic.contains(u"/DBIRTH/") && !topic.contains(u"/DDATA/")) continue;
    SparkplugPayload payload;
    if (!payload.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size()))) continue;
    for (const auto& metric : payload.metrics()) start = std::min(start, metric.timestamp());
  }
  return start;
}

struct SparkplugSeen {
  std::map<int, int> births;
  std::map<int, int> deaths;
  int nodeBirths = 0;
  int connections = 0;
  int historical = 0;
  int repeats = 0;
  bool nodeDied = false;
};

// Reads the node's messages as a Sparkplug host does, checking each against the CSV log: births
// only of devices not alive and with the values of their row, data only of devices alive, a
// death only after the device gave no value for longer than the sampling takes to count it lost,
// repeats only as historical metrics with the value they had, and rows taken while the node was
// offline historical. Every logged value reaches the host.
SparkplugSeen readAsAHost(const std::vector<std::pair<QString, QByteArray>>& messages,
                          const std::vector<int>& qos, const std::vector<QStringList>& csv,
                          bool seqUnbroken) {
  SparkplugSeen seen;
  const uint64_t start = runStartOf(messages);
  EXPECT_NE(start, UINT64_MAX);
  const auto csvCell = [&](int device, uint64_t stamp) {
    const uint64_t row = stamp - start;
    EXPECT_LT(row, csv.size()) << "a stamp past the logged rows";
    return row < csv.size() ? csv[row].value(1 + device) : QString();
  };
  std::map<std::pair<int, uint64_t>, QString> values;
  std::map<int, bool> alive;
  std::map<int, uint64_t> lastValue;
  uint64_t bdSeq = UINT64_MAX;
  uint64_t onlineSince = 0;
  int64_t lastSeq = -1;
  // Rows this close to the connection's moment may fall either side of it: the run's clock and
  // the wall clock are read apart.
  constexpr uint64_t kClockSlack = 50;
  std::set<std::pair<QString, QByteArray>> delivered;
  for (std::size_t m = 0; m < messages.size(); ++m) {
    const auto& [topic, bytes] = messages[m];
    SCOPED_TRACE(topic.toStdString());
    // The broker delivers a QoS 1 message again when the subscriber's acknowledgement was lost
    // (our own repeats have a seq and a payload time of their own).
    if (!delivered.emplace(topic, bytes).second) continue;
    SparkplugPayload payload;
    EXPECT_TRUE(payload.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size())));
    const QStringList parts = topic.split(u'/');
    if (parts.size() < 4) {
      ADD_FAILURE() << "topic";
      continue;
    }
    EXPECT_EQ(parts[1], u"plant");
    EXPECT_EQ(parts[3], u"st1");
    const QString type = parts[2];
    if (type == u"NCMD") continue;
    EXPECT_EQ(qos[m], type == u"NBIRTH" ? 0 : 1);
    if (type == u"NDEATH") {
      EXPECT_EQ(payload.metrics(0).long_value(), bdSeq);
      seen.nodeDied = true;
      alive.clear();
      continue;
    }
    if (type == u"NBIRTH") {
      ++seen.nodeBirths;
      EXPECT_EQ(payload.seq(), 0u);
      // Every device is born again before its next data.
      alive.clear();
      if (payload.metrics(0).long_value() != bdSeq) {
        ++seen.connections;
        bdSeq = payload.metrics(0).long_value();
        onlineSince = payload.timestamp();
      }
    } else if (seqUnbroken) {
      EXPECT_EQ(static_cast<int64_t>(payload.seq()), (lastSeq + 1) % 256);
    }
    lastSeq = static_cast<int64_t>(payload.seq());
    if (parts.size() < 5) continue;
    const int device = static_cast<int>(kDevices.indexOf(parts[4]));
    if (device < 0) {
      ADD_FAILURE() << "device";
      continue;
    }
    if (type == u"DDEATH") {
      EXPECT_TRUE(alive[device]) << "the death of a device not alive";
      alive[device] = false;
      ++seen.deaths[device];
      // The device had been silent past the lost bound (750 ms, the sampling's rule).
      for (uint64_t t = lastValue[device] + 1; t <= lastValue[device] + 750; ++t)
        EXPECT_TRUE(csvCell(device, t).isEmpty()) << "died though it answered at " << t - start;
      continue;
    }
    if (type == u"DBIRTH") {
      EXPECT_FALSE(alive[device]) << "born again while alive";
      alive[device] = true;
      ++seen.births[device];
      EXPECT_EQ(payload.metrics_size(), 1);
    } else {
      EXPECT_EQ(type, u"DDATA");
      EXPECT_TRUE(alive[device]) << "data of a device that is not born";
    }
    for (const auto& metric : payload.metrics()) {
      EXPECT_EQ(metric.name(),
                QStringLiteral("ch%1").arg(QStringList{"0", "3", "5", "9"}[device]).toStdString());
      const uint64_t stamp = metric.timestamp();
      const QString text = metric.is_null() ? QString() : generalNumberText(metric.double_value());
      EXPECT_EQ(text, csvCell(device, stamp)) << "row " << stamp - start;
      if (type == u"DBIRTH") {
        EXPECT_FALSE(metric.is_null()) << "a birth without its row's value";
      }
      if (!metric.is_null()) lastValue[device] = std::max(lastValue[device], stamp);
      seen.historical += metric.is_historical() ? 1 : 0;
      auto [it, added] = values.try_emplace({device, stamp}, text);
      if (!added) {
        ++seen.repeats;
        EXPECT_EQ(it->second, text);
        EXPECT_TRUE(metric.is_historical()) << "a repeat not historical, row " << stamp - start;
      } else if (stamp + kClockSlack < onlineSince) {
        EXPECT_TRUE(metric.is_historical()) << "taken offline, row " << stamp - start;
      } else if (stamp > onlineSince + kClockSlack) {
        EXPECT_FALSE(metric.is_historical()) << "taken online, row " << stamp - start;
      }
    }
  }
  for (std::size_t row = 0; row < csv.size(); ++row)
    for (int device = 0; device < 4; ++device)
      if (!csv[row].value(1 + device).isEmpty()) {
        EXPECT_TRUE(values.count({device, start + row}))
            << "row " << row << " device " << device << " not published";
      }
  return seen;
}

// Waits until the subscriber has, past its first `from` messages, the data of row `lastRow` and
// an NDEATH after it.
bool waitForTheEnd(Subscriber& subscriber, uint64_t lastRow, std::size_t from = 0) {
  return subscriber.waitUntil([&](std::vector<std::pair<QString, QByteArray>> messages) {
    messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(from));
    const uint64_t last = runStartOf(messages) + lastRow;
    bool seenLast = false;
    for (const auto& [topic, bytes] : messages) {
      if (topic.contains(u"/NDEATH/") && seenLast) return true;
      SparkplugPayload payload;
      if (!payload.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size()))) continue;
      for (const auto& metric : payload.metrics())
        seenLast = seenLast || metric.timestamp() == last;
    }
    return false;
  });
}

// A Sparkplug host's view of runs where a host asks for every birth mid-run, and where the broker
// goes away mid-run: io9 is silent 1 s from row 400 (lost), every device misses a row now and
// then (not lost).
TEST_F(PublishBroker, SparkplugAsAHostReadsIt) {
  struct Case {
    const char* name;
    bool rebirth;
    bool outage;
  };
  writeConf(false, {}, 1024, QStringLiteral("sparkplug"));
  broker->start();
  // Read on this thread: the driver and the broker start while it subscribes.
  Subscriber subscriber(broker->plainPort, "spBv1.0/#", false);
  ASSERT_TRUE(subscriber.waitSubscribed());
  using Messages = std::vector<std::pair<QString, QByteArray>>;
  for (const Case& c : {Case{"a host asks for rebirth", true, false},
                        Case{"the broker stops and starts", false, true}}) {
    SCOPED_TRACE(c.name);
    for (const char* folder : {"logs", "journal", "ledger"})
      QDir(dir.filePath(QLatin1String(folder))).removeRecursively();
    QDir().mkpath(dir.filePath(QStringLiteral("logs")));
    // This case's messages: those after the ones already there.
    const std::size_t before = subscriber.messages().size();
    const auto ofThisCase = [before](auto all) {
      all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(before));
      return all;
    };
    QProcess driver;
    startDriver(driver, 3000, 1000, 1000, 30000);
    // Once io9 was lost and answers again.
    ASSERT_TRUE(subscriber.waitUntil([&](const Messages& all) {
      const Messages got = ofThisCase(all);
      const uint64_t start = runStartOf(got);
      for (const auto& [topic, bytes] : got) {
        SparkplugPayload payload;
        if (topic.endsWith(u"/DBIRTH/st1/io9") &&
            payload.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size())) &&
            payload.metrics_size() > 0 && payload.metrics(0).timestamp() >= start + 1400)
          return true;
      }
      return false;
    }));
    if (c.rebirth) {
      SparkplugPayload command;
      auto* rebirth = command.add_metrics();
      rebirth->set_name("Node Control/Rebirth");
      rebirth->set_boolean_value(true);
      subscriber.publish("spBv1.0/plant/NCMD/st1", command.SerializeAsString());
    }
    if (c.outage) {
      broker->stop();
      // The outage's length is the stimulus: rows pile up for the broker meanwhile.
      QElapsedTimer away;
      away.start();
      while (away.elapsed() < 1000) subscriber.pump();
      broker->start();
    }
    subscriber.pumpUntilFinished(driver);
    const QString output = finish(driver);
    EXPECT_TRUE(output.contains(QStringLiteral("WAITING 0"))) << output.toStdString();
    const std::vector<QStringList> csv = csvRows(dir.filePath(QStringLiteral("logs")));
    ASSERT_EQ(csv.size(), 3000u);
    // The node's last message, its NDEATH at the normal end, after the last row's data (a broker
    // that stops sends the will too).
    ASSERT_TRUE(waitForTheEnd(subscriber, 2999, before));
    const SparkplugSeen seen = readAsAHost(ofThisCase(subscriber.messages()),
                                           ofThisCase(subscriber.qos()), csv, !c.outage);
    EXPECT_TRUE(seen.nodeDied);
    EXPECT_EQ(seen.connections, c.outage ? 2 : 1);
    EXPECT_EQ(seen.nodeBirths, 2);
    // Only io9 was lost: once at least, before the command or the outage.
    for (int device = 0; device < 3; ++device) EXPECT_EQ(seen.deaths.count(device), 0u);
    EXPECT_GE(seen.deaths.count(3) ? seen.deaths.at(3) : 0, 1);
    // Born at the start, again after each death and after the second NBIRTH.
    for (int device = 0; device < 4; ++device) {
      const int deaths = seen.deaths.count(device) ? seen.deaths.at(device) : 0;
      const int births = seen.births.count(device) ? seen.births.at(device) : 0;
      EXPECT_GE(births, deaths + 2) << device;
    }
    // Rows taken while the broker was away reach the host as historical.
    if (c.outage) {
      EXPECT_GT(seen.historical, 0);
    }
  }
}

// Our payloads decoded by an independent Sparkplug B codec (the public sparkplug-payload library
// for Node.js, tests/publish/sparkplug_decode.js) read the same as with our own schema.
TEST_F(PublishBroker, AnIndependentSparkplugCodecReadsWhatWePublish) {
  const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
  if (node.isEmpty() && qEnvironmentVariableIsEmpty("KESTRINE_REQUIRE_ALL"))
    GTEST_SKIP() << "node is not installed (scripts/install-deps installs it)";
  ASSERT_FALSE(node.isEmpty()) << "node is not installed and KESTRINE_REQUIRE_ALL is set";
  const QString script = QStringLiteral(KESTRINE_SOURCE_DIR "/tests/publish/sparkplug_decode.js");
  ASSERT_TRUE(QFile::exists(
      QStringLiteral(KESTRINE_SOURCE_DIR "/tests/publish/node_modules/sparkplug-payload")))
      << "the codec is not installed: scripts/install-deps runs npm ci in tests/publish";

  writeConf(false, {}, 1024, QStringLiteral("sparkplug"));
  broker->start();
  Subscriber subscriber(broker->plainPort, "spBv1.0/#", false);
  ASSERT_TRUE(subscriber.waitSubscribed());
  QProcess driver;
  startDriver(driver, 1500, 1000, 1000, 30000);
  subscriber.pumpUntilFinished(driver);
  const QString output = finish(driver);
  EXPECT_TRUE(output.contains(QStringLiteral("WAITING 0"))) << output.toStdString();
  ASSERT_TRUE(waitForTheEnd(subscriber, 1499));
  const auto messages = subscriber.messages();
  const QString folder = dir.filePath(QStringLiteral("payloads"));
  QDir().mkpath(folder);
  for (std::size_t m = 0; m < messages.size(); ++m) {
    QFile file(folder + QStringLiteral("/%1.pb").arg(m, 6, 10, QLatin1Char('0')));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(messages[m].second);
  }
  QProcess decoder;
  decoder.start(node, {script, folder});
  ASSERT_TRUE(decoder.waitForFinished(60000));
  ASSERT_EQ(decoder.exitCode(), 0) << decoder.readAllStandardError().toStdString();
  const QList<QByteArray> lines = decoder.readAllStandardOutput().trimmed().split('\n');
  ASSERT_EQ(static_cast<std::size_t>(lines.size()), messages.size());

  const std::map<uint32_t, QString> typeNames = {{4, QStringLiteral("Int64")},
                                                 {10, QStringLiteral("Double")},
                                                 {11, QStringLiteral("Boolean")}};
  std::map<QString, int> types;
  int nulls = 0;
  int historical = 0;
  for (std::size_t m = 0; m < messages.size(); ++m) {
    SCOPED_TRACE(messages[m].first.toStdString());
    SparkplugPayload ours;
    ASSERT_TRUE(ours.ParseFromArray(messages[m].second.constData(),
                                    static_cast<int>(messages[m].second.size())));
    const QJsonObject theirs = QJsonDocument::fromJson(lines[static_cast<qsizetype>(m)]).object();
    const auto text = [](uint64_t value) { return QString::number(value); };
    EXPECT_EQ(theirs[u"seq"].toString(), ours.has_seq() ? text(ours.seq()) : QString());
    EXPECT_EQ(theirs[u"timestamp"].toString(),
              ours.has_timestamp() ? text(ours.timestamp()) : QString());
    const QJsonArray metrics = theirs[u"metrics"].toArray();
    ASSERT_EQ(metrics.size(), ours.metrics_size());
    for (int k = 0; k < ours.metrics_size(); ++k) {
      const auto& metric = ours.metrics(k);
      const QJsonObject their = metrics[k].toObject();
      EXPECT_EQ(their[u"name"].toString().toStdString(), metric.name());
      EXPECT_EQ(their[u"type"].toString(), typeNames.count(metric.datatype())
                                               ? typeNames.at(metric.datatype())
                                               : QStringLiteral("?"));
      ++types[their[u"type"].toString()];
      EXPECT_EQ(their[u"timestamp"].toString(),
                metric.has_timestamp() ? text(metric.timestamp()) : QString());
      EXPECT_EQ(their[u"historical"].toBool(), metric.is_historical());
      historical += metric.is_historical() ? 1 : 0;
      const QJsonValue value = their[u"value"];
      if (metric.is_null()) {
        EXPECT_TRUE(value.isNull());
        ++nulls;
      } else if (metric.datatype() == 10) {
        EXPECT_EQ(value.toDouble(), metric.double_value());
      } else if (metric.datatype() == 11) {
        EXPECT_EQ(value.toBool(), metric.boolean_value());
      } else {
        EXPECT_EQ(value.toString(), text(metric.long_value()));
      }
    }
  }
  // What there was to compare: the node's Int64 bdSeq and Boolean rebirth metric, the devices'
  // Double values, and the empty cells as nulls.
  EXPECT_GT(types[QStringLiteral("Int64")], 0);
  EXPECT_GT(types[QStringLiteral("Boolean")], 0);
  EXPECT_GT(types[QStringLiteral("Double")], 1500);
  EXPECT_GT(nulls, 0);
}

// The program itself on simulated boards, with the publisher the start-up makes: killed with
// SIGKILL while the broker is away, then started again to write and publish what it left.
TEST_F(PublishBroker, TheProgramKilledMidRunPublishesEveryLoggedRowAtItsNextStart) {
  const QString program = dir.filePath(QStringLiteral("program"));
  const QString logs = dir.filePath(QStringLiteral("logs"));
  const QString devices = dir.filePath(QStringLiteral("devices"));
  QProcess simulator;
  prepareProgram(program, logs, devices, simulator);
  QTemporaryDir runtime;
  const auto startProgram = [&](QProcess& process, bool run) {
    this->startProgram(process, program, devices, runtime.path(), run);
  };

  // The broker is away: the rows wait in the journal; then the kill.
  QProcess first;
  startProgram(first, true);
  std::this_thread::sleep_for(3000ms);
  ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
  first.waitForFinished();

  broker->start();
  Subscriber subscriber(broker->plainPort);
  QProcess second;
  startProgram(second, false);
  // The next start writes the log files of the journal; the rows go to the broker meanwhile.
  std::vector<QStringList> csv;
  Published got;
  for (int i = 0; i < 300; ++i) {
    std::this_thread::sleep_for(100ms);
    csv = csvRows(logs);
    got = published(subscriber.messages());
    if (!csv.empty() && got.rows.size() >= csv.size()) break;
  }
  second.terminate();
  EXPECT_TRUE(second.waitForFinished(20000));
  simulator.terminate();
  simulator.waitForFinished(5000);
  ASSERT_GT(csv.size(), 50u);
  // A bit-log row ends with a separator: drop its empty last field.
  for (QStringList& row : csv)
    if (!row.isEmpty() && row.last().isEmpty()) row.removeLast();
  expectSameRows(got, csv, true);
  EXPECT_EQ(journalSegments(program + QStringLiteral("/journal")), QStringList());
}

// The program's state strip, as a person on a terminal reads it: connected, then, once the
// broker is stopped, not connected with the reason and the rows that wait for it.
TEST_F(PublishBroker, TheStripSaysWhenTheBrokerGoesAwayAndWhy) {
  broker->start();
  const QString program = dir.filePath(QStringLiteral("program"));
  const QString devices = dir.filePath(QStringLiteral("devices"));
  QProcess simulator;
  prepareProgram(program, dir.filePath(QStringLiteral("logs")), devices, simulator);
  QTemporaryDir runtime;
  QProcess process;
  startProgram(process, program, devices, runtime.path(), true);
  QString said;
  // The first line of stderr that begins with `start` and holds `also`.
  const auto waitForLine = [&](const QString& start, const QString& also = {}) {
    for (int i = 0; i < 600; ++i) {
      process.waitForReadyRead(50);
      said += QString::fromLocal8Bit(process.readAllStandardError());
      for (const QString& line : said.split(u'\n'))
        if (line.startsWith(start) && line.contains(also)) return line;
    }
    return QString();
  };
  EXPECT_FALSE(waitForLine(QStringLiteral("kestrine: 配信: 接続中")).isEmpty())
      << said.toStdString();
  EXPECT_FALSE(waitForLine(QStringLiteral("kestrine: 記録保護: 有効")).isEmpty());
  QElapsedTimer sinceStop;
  broker->stop();
  sinceStop.start();
  const QString away = waitForLine(QStringLiteral("kestrine: 配信: 未接続 ("));
  const qint64 tookMs = sinceStop.elapsed();
  ASSERT_FALSE(away.isEmpty()) << said.toStdString();
  std::printf("the strip said the broker was away %lld ms after it stopped\n",
              static_cast<long long>(tookMs));
  // The reason in Japanese; the rows logged meanwhile wait for the broker.
  EXPECT_FALSE(away.contains(u"Connection")) << away.toStdString();
  EXPECT_FALSE(waitForLine(QStringLiteral("kestrine: 配信: 未接続 ("), QStringLiteral(" 送信待ち "))
                   .isEmpty())
      << said.toStdString();
  process.terminate();
  EXPECT_TRUE(process.waitForFinished(20000));
  simulator.terminate();
  simulator.waitForFinished(5000);
}

}  // namespace
}  // namespace kestrine::publish
