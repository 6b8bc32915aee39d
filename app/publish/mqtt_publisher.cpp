#include "mqtt_publisher.h"

#include <mosquitto.h>
#include <pthread.h>
#include <signal.h>

#include <QFileInfo>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "publish/backlog.h"
#include "publish/json_payload.h"

namespace kestrine::publish {

namespace {

using Clock = std::chrono::steady_clock;

// Messages sent and not yet acknowledged at most: enough to keep a drain going, bounded memory.
constexpr std::size_t kWindow = 64;
constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr auto kRetryInterval = std::chrono::milliseconds(1000);
constexpr int kKeepAliveSeconds = 10;

void initLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// Once the publisher is gone (the program ends), segments still released for their log files wait
// in the journal for the next start, which publishes them or, with publishing off, deletes them.
class KeepAll : public SegmentHold {
 public:
  bool keepAfterLog(const QString&) override { return true; }
};

QString mosquittoReason(int rc) {
  if (rc == MOSQ_ERR_ERRNO) return QString::fromLocal8Bit(std::strerror(errno));
  return QString::fromUtf8(mosquitto_strerror(rc));
}

// One client and its connection; lives on the publisher thread (or the caller of
// testConnection). libmosquitto calls back into it from mosquitto_loop on that thread.
struct Connection {
  mosquitto* client = nullptr;
  bool connected = false;
  bool failed = false;
  QString reason;
  std::unordered_map<int, Outgoing> inflight;
  std::vector<Outgoing> acknowledged;
  int statusMid = -1;
  bool statusAcknowledged = false;

  ~Connection() {
    if (client) mosquitto_destroy(client);
  }

  static void onConnect(mosquitto*, void* self, int rc) {
    auto* connection = static_cast<Connection*>(self);
    if (rc == 0) {
      connection->connected = true;
      connection->reason.clear();
    } else {
      connection->failed = true;
      connection->reason = QString::fromUtf8(mosquitto_connack_string(rc));
    }
  }
  static void onDisconnect(mosquitto*, void* self, int rc) {
    auto* connection = static_cast<Connection*>(self);
    connection->connected = false;
    connection->failed = true;
    if (connection->reason.isEmpty())
      connection->reason = rc == 0 ? QStringLiteral("disconnected") : mosquittoReason(rc);
  }
  static void onPublish(mosquitto*, void* self, int mid) {
    auto* connection = static_cast<Connection*>(self);
    if (mid == connection->statusMid) connection->statusAcknowledged = true;
    auto it = connection->inflight.find(mid);
    if (it == connection->inflight.end()) return;
    connection->acknowledged.push_back(std::move(it->second));
    connection->inflight.erase(it);
  }

  // Sets the client up and starts connecting; false with the reason on failure.
  bool open(const PublishSettings& settings, const char* idSuffix = "") {
    initLibrary();
    const BrokerAddress address = parseBrokerUrl(settings.url);
    if (!address.valid) {
      reason = QStringLiteral("invalid url: ") + settings.url;
      return false;
    }
    QString password;
    if (!readPasswordFile(settings.passwordFile, &password, &reason)) return false;
    const QByteArray id = ("kestrine-" + settings.station + QLatin1String(idSuffix)).toUtf8();
    client = mosquitto_new(id.constData(), true, this);
    if (!client) {
      reason = QString::fromLocal8Bit(std::strerror(errno));
      return false;
    }
    mosquitto_connect_callback_set(client, &Connection::onConnect);
    mosquitto_disconnect_callback_set(client, &Connection::onDisconnect);
    mosquitto_publish_callback_set(client, &Connection::onPublish);
    int rc = MOSQ_ERR_SUCCESS;
    if (!settings.username.isEmpty()) {
      QByteArray user = settings.username.toUtf8();
      QByteArray secret = password.toUtf8();
      rc = mosquitto_username_pw_set(client, user.constData(),
                                     password.isEmpty() ? nullptr : secret.constData());
      secret.fill('\0');
    }
    password.fill(u'\0');
    if (rc == MOSQ_ERR_SUCCESS && address.tls) {
      const QByteArray ca = QFile::encodeName(settings.caFile);
      const QByteArray cert = QFile::encodeName(settings.clientCert);
      const QByteArray key = QFile::encodeName(settings.clientKey);
      // With no CA file the system's certificate folder is trusted.
      rc = mosquitto_tls_set(client, ca.isEmpty() ? nullptr : ca.constData(),
                             ca.isEmpty() ? "/etc/ssl/certs" : nullptr,
                             cert.isEmpty() ? nullptr : cert.constData(),
                             key.isEmpty() ? nullptr : key.constData(), nullptr);
    }
    if (rc == MOSQ_ERR_SUCCESS) {
      const QByteArray topic = jsonTopic(settings.station, "status").toUtf8();
      const std::string offline = statusPayload(false);
      rc = mosquitto_will_set(client, topic.constData(), static_cast<int>(offline.size()),
                              offline.data(), 1, true);
    }
    if (rc == MOSQ_ERR_SUCCESS) {
      const QByteArray host = address.host.toUtf8();
      rc = mosquitto_connect_async(client, host.constData(), address.port, kKeepAliveSeconds);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
      reason = mosquittoReason(rc);
      return false;
    }
    return true;
  }

  // One turn of the client's loop; false once the connection is gone.
  bool turn(int timeoutMs) {
    const int rc = mosquitto_loop(client, timeoutMs, 1);
    if (rc != MOSQ_ERR_SUCCESS && !failed) {
      failed = true;
      if (reason.isEmpty()) reason = mosquittoReason(rc);
    }
    return !failed;
  }

  bool publish(const QByteArray& topic, const std::string& payload, bool retain, int* mid) {
    const int rc = mosquitto_publish(client, mid, topic.constData(),
                                     static_cast<int>(payload.size()), payload.data(), 1, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
      failed = true;
      if (reason.isEmpty()) reason = mosquittoReason(rc);
    }
    return rc == MOSQ_ERR_SUCCESS;
  }
};

}  // namespace

MqttPublisher::MqttPublisher(PublishSettings settings, QString journalFolder, QString ledgerFolder)
    : settings_(std::move(settings)),
      backlog_(std::make_unique<Backlog>(std::move(journalFolder), std::move(ledgerFolder),
                                         settings_.backlogMb * 1024 * 1024)),
      statusShared_(std::make_shared<PublishStatus>()),
      status_(*statusShared_) {
  setSegmentHold(backlog_.get());
}

MqttPublisher::~MqttPublisher() {
  stop();
  static KeepAll keepAll;
  setSegmentHold(&keepAll);
}

void MqttPublisher::start() {
  if (thread_.joinable()) return;
  stop_ = false;
  thread_ = std::thread([this] { run(); });
}

void MqttPublisher::stop(std::chrono::milliseconds grace) {
  if (!thread_.joinable()) return;
  grace_ = grace;
  stop_ = true;
  wake_.notify_all();
  thread_.join();
}

void MqttPublisher::run() {
  // libmosquitto may write to a socket the broker closed: EPIPE, never a SIGPIPE that ends us.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  const QByteArray rowsTopic = jsonTopic(settings_.station, "rows").toUtf8();
  const QByteArray runTopic = jsonTopic(settings_.station, "run").toUtf8();
  const QByteArray statusTopic = jsonTopic(settings_.station, "status").toUtf8();
  std::unique_ptr<Connection> connection;
  QString reason;
  auto nextAttempt = Clock::now();
  auto lastPoll = Clock::time_point{};
  bool wasConnected = false;

  const auto dropConnection = [&] {
    reason = connection->reason;
    backlog_->connectionLost();
    connection.reset();
    wasConnected = false;
    nextAttempt = Clock::now() + kRetryInterval;
  };
  const auto takeAcknowledged = [&] {
    for (const Outgoing& message : connection->acknowledged) backlog_->acknowledged(message);
    connection->acknowledged.clear();
  };
  const auto send = [&] {
    while (connection->inflight.size() < kWindow) {
      std::optional<Outgoing> message = backlog_->next();
      if (!message) return;
      int mid = 0;
      bool sent = false;
      if (message->kind == Outgoing::Kind::RunInfo) {
        sent =
            connection->publish(runTopic, runPayload(message->runId, *message->layout), true, &mid);
      } else {
        const std::span<const JournalRow> rows(message->rows->data() + message->rowBegin,
                                               message->batch.count);
        sent = connection->publish(
            rowsTopic, rowsPayload(message->runId, message->batch.seq, message->batch.first, rows),
            false, &mid);
      }
      if (!sent) return;
      connection->inflight.emplace(mid, std::move(*message));
    }
  };

  Clock::time_point stopBy{};
  for (;;) {
    const auto now = Clock::now();
    if (stop_ && stopBy == Clock::time_point{}) stopBy = now + grace_;
    if (stop_ && (!connection || !connection->connected || now >= stopBy ||
                  (connection->inflight.empty() && !backlog_->hasPending())))
      break;
    if (!connection && now >= nextAttempt) {
      connection = std::make_unique<Connection>();
      if (!connection->open(settings_)) dropConnection();
    }
    if (connection) {
      if (!connection->turn(10)) {
        takeAcknowledged();
        dropConnection();
      } else {
        if (connection->connected && !wasConnected) {
          wasConnected = true;
          reason.clear();
          int mid = 0;
          connection->publish(statusTopic, statusPayload(true), true, &mid);
        }
        takeAcknowledged();
      }
    } else {
      std::unique_lock lock(wakeMutex_);
      wake_.wait_for(lock, kPollInterval, [&] { return stop_.load(); });
    }
    if (Clock::now() - lastPoll >= kPollInterval) {
      lastPoll = Clock::now();
      backlog_->poll(lastPoll);
    }
    if (connection && connection->connected) send();
    PublishState state;
    state.connected = connection && connection->connected;
    state.reason = connection ? connection->reason : reason;
    if (state.reason.isEmpty()) state.reason = backlog_->failure();
    state.rowsWaiting = backlog_->rowsWaiting();
    state.rowsGivenUp = backlog_->rowsGivenUp();
    status_.set(state);
  }
  if (connection && connection->connected) {
    // A stop that the broker hears of says offline itself: the will is only for a lost connection.
    int mid = 0;
    connection->statusAcknowledged = false;
    if (connection->publish(statusTopic, statusPayload(false), true, &mid)) {
      connection->statusMid = mid;
      const auto until = Clock::now() + std::chrono::milliseconds(500);
      while (!connection->statusAcknowledged && Clock::now() < until && connection->turn(10)) {
      }
    }
    takeAcknowledged();
    mosquitto_disconnect(connection->client);
    connection->turn(10);
  }
  backlog_->poll(Clock::now());
  PublishState state = status_.snapshot();
  state.connected = false;
  status_.set(state);
}

QString testConnection(const PublishSettings& settings, std::chrono::milliseconds timeout) {
  Connection connection;
  // Its own client id: the broker would otherwise drop the running publisher's connection.
  if (!connection.open(settings, "-test")) return connection.reason;
  const auto until = Clock::now() + timeout;
  while (!connection.connected && Clock::now() < until && connection.turn(50)) {
  }
  if (connection.connected) {
    mosquitto_disconnect(connection.client);
    connection.turn(10);
    return {};
  }
  return connection.reason.isEmpty() ? QStringLiteral("timed out") : connection.reason;
}

}  // namespace kestrine::publish
