/*
 * Runs one MQTT client on one thread and feeds it from the backlog. Each pass of run() turns the
 * client's loop or waits, polls the journal when that is due, fills the send window and stores a
 * status snapshot. The client's callbacks leave what they learn in the fields of Connection, and
 * run() acts on it after the loop call has returned. A message counts as delivered once no MQTT
 * message made from it is outstanding; only then is it handed to the backlog's acknowledged(). A
 * failed connection is thrown away with its in-flight records and replaced by a new one after a
 * pause.
 */
#include "mqtt_publisher.h"

#include <mosquitto.h>
#include <pthread.h>
#include <signal.h>

#include <QDateTime>
#include <QFileInfo>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common/system_reason.h"
#include "common/thread_name.h"
#include "publish/backlog.h"
#include "publish/json_payload.h"
#include "publish/sparkplug_payload.h"
#include "publish/sparkplug_session.h"

namespace kestrine::publish {

namespace {

using Clock = std::chrono::steady_clock;

// Messages sent and not yet acknowledged at most: enough to keep a drain going, bounded memory.
constexpr std::size_t kWindow = 64;
// The journal is looked at once per batch interval: a batch is cut at most that often anyway,
// and looking more often cost more than the rest of publishing (listing the folder, opening the
// segment). Between looks the thread sleeps in the client's loop unless the broker answers.
constexpr auto kPollInterval = Backlog::kBatchInterval;
// Counted from the moment a connection is dropped, not from the start of the attempt.
constexpr auto kRetryInterval = std::chrono::milliseconds(1000);
constexpr int kKeepAliveSeconds = 10;

void initLibrary() {
  // The publisher thread and a connection test may both get here first; the library's set-up is
  // not made for concurrent calls.
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

Reason mosquittoReason(int rc) {
  if (rc == MOSQ_ERR_ERRNO) {
    // Copied before anything else, since the text lookups below may change errno.
    const int error = errno;
    return {japaneseSystemReason(error), systemReasonText(error)};
  }
  const char* shown = nullptr;
  switch (rc) {
    case MOSQ_ERR_NOMEM:
      shown = "メモリが足りません";
      break;
    case MOSQ_ERR_PROTOCOL:
      shown = "ブローカーとの通信に誤りがありました";
      break;
    case MOSQ_ERR_INVAL:
      shown = "設定が正しくありません";
      break;
    case MOSQ_ERR_NO_CONN:
      shown = "接続していません";
      break;
    case MOSQ_ERR_CONN_REFUSED:
      shown = "接続を拒否されました";
      break;
    case MOSQ_ERR_CONN_LOST:
      shown = "接続が切れました";
      break;
    case MOSQ_ERR_TLS:
      shown = "TLS の確認に失敗しました";
      break;
    case MOSQ_ERR_AUTH:
      shown = "認証に失敗しました";
      break;
    case MOSQ_ERR_ACL_DENIED:
      shown = "許可されていません";
      break;
    case MOSQ_ERR_EAI:
      shown = "ホスト名を解決できません";
      break;
    case MOSQ_ERR_KEEPALIVE:
      shown = "ブローカーからの応答がありません";
      break;
    default:
      shown = "ブローカーとの通信に失敗しました";
      break;
  }
  return {QString::fromUtf8(shown), QString::fromUtf8(mosquitto_strerror(rc))};
}

// The broker's answer to a connection it refused.
Reason connackReason(int rc) {
  // These are the broker's CONNACK codes, a numbering apart from MOSQ_ERR_*: 1 here is a refused
  // protocol version, while MOSQ_ERR_NOMEM is also 1. That is why mosquittoReason cannot serve for
  // them.
  const char* shown = nullptr;
  switch (rc) {
    case 1:
      shown = "ブローカーがプロトコルの版を受け付けません";
      break;
    case 2:
      shown = "ブローカーがクライアント ID を受け付けません";
      break;
    case 3:
      shown = "ブローカーが使えません";
      break;
    case 4:
      shown = "ユーザー名またはパスワードが違います";
      break;
    case 5:
      shown = "ブローカーに許可されていません";
      break;
    default:
      shown = "ブローカーが接続を拒否しました";
      break;
  }
  return {QString::fromUtf8(shown), QString::fromUtf8(mosquitto_connack_string(rc))};
}

// One client and its connection; lives on the publisher thread (or the caller of
// testConnection). libmosquitto calls back into it from mosquitto_loop on that thread.
struct Connection {
  // Owned. Null until open() gets as far as creating it.
  mosquitto* client = nullptr;
  bool connected = false;
  // Stays set once set: a Connection is not revived, run() makes a new one.
  bool failed = false;
  // The first cause is kept: onDisconnect, turn() and publish() fill it only while it is empty.
  Reason reason;
  // A message of the backlog may go out as several MQTT messages (Sparkplug: one per device);
  // it is acknowledged once all of them are.
  struct Pending {
    Outgoing message;
    // MQTT messages of this backlog message still unacknowledged.
    int remaining = 0;
  };
  // Keyed by MQTT message id. Several ids may share one Pending: a message sent as three has three
  // entries and starts with remaining = 3.
  std::unordered_map<int, std::shared_ptr<Pending>> inflight;
  // Counts backlog messages, not MQTT messages; this is what kWindow limits.
  std::size_t pendingMessages = 0;
  // Finished messages, kept until run() passes them to the backlog.
  std::vector<Outgoing> acknowledged;
  // Id of the farewell message run() waits for at the end; -1 matches no message id.
  int statusMid = -1;
  bool statusAcknowledged = false;
  // Sparkplug: the node's command topic, and a host's request for every birth again.
  QByteArray commandTopic;
  bool rebirthRequested = false;

  ~Connection() {
    if (client) mosquitto_destroy(client);
  }

  static void onConnect(mosquitto*, void* self, int rc) {
    auto* connection = static_cast<Connection*>(self);
    if (rc == 0) {
      connection->connected = true;
      connection->reason = {};
      // The session is a clean one, so the broker remembers no subscription and each connection
      // asks again. Doing it here puts the request ahead of the birth, which run() announces only
      // after turn() has returned.
      if (!connection->commandTopic.isEmpty())
        mosquitto_subscribe(connection->client, nullptr, connection->commandTopic.constData(), 1);
    } else {
      connection->failed = true;
      connection->reason = connackReason(rc);
    }
  }
  static void onDisconnect(mosquitto*, void* self, int rc) {
    auto* connection = static_cast<Connection*>(self);
    connection->connected = false;
    connection->failed = true;
    // A refusal noted by onConnect says more than the disconnect that may follow it, so it is not
    // overwritten.
    if (connection->reason.isEmpty())
      connection->reason =
          rc == 0 ? Reason{QStringLiteral("切断されました"), QStringLiteral("disconnected")}
                  : mosquittoReason(rc);
  }
  static void onMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* connection = static_cast<Connection*>(self);
    // With JSON the command topic stays empty and nothing gets past this line. A negative length
    // would turn into a huge size in the cast below.
    if (connection->commandTopic != message->topic || message->payloadlen < 0) return;
    if (sparkplug::asksRebirth(static_cast<const char*>(message->payload),
                               static_cast<std::size_t>(message->payloadlen)))
      connection->rebirthRequested = true;
  }
  static void onPublish(mosquitto*, void* self, int mid) {
    auto* connection = static_cast<Connection*>(self);
    if (mid == connection->statusMid) connection->statusAcknowledged = true;
    auto it = connection->inflight.find(mid);
    // Births and status messages are sent without an entry here, so their acknowledgements end at
    // this line.
    if (it == connection->inflight.end()) return;
    const std::shared_ptr<Pending> pending = std::move(it->second);
    connection->inflight.erase(it);
    // With three MQTT messages the first two acknowledgements leave 2 and 1 and return; the third
    // reaches 0 and completes the backlog message.
    if (--pending->remaining > 0) return;
    connection->acknowledged.push_back(std::move(pending->message));
    --connection->pendingMessages;
  }

  // Sets the client up and starts connecting; false with the reason on failure.
  bool open(const PublishSettings& settings, uint64_t bdSeq, const char* idSuffix = "") {
    initLibrary();
    const BrokerAddress address = parseBrokerUrl(settings.url);
    if (!address.valid) {
      reason = {QStringLiteral("URL が正しくありません: ") + settings.url,
                QStringLiteral("invalid url: ") + settings.url};
      return false;
    }
    QString password;
    if (!readPasswordFile(settings.passwordFile, &password, &reason)) return false;
    const QByteArray id = ("kestrine-" + settings.station + QLatin1String(idSuffix)).toUtf8();
    // `true` asks for a clean session: the broker keeps nothing for this client between
    // connections. `this` comes back as `self` in the callbacks, so a Connection must stay at its
    // address while the client lives.
    client = mosquitto_new(id.constData(), true, this);
    if (!client) {
      const int error = errno;
      reason = {japaneseSystemReason(error), systemReasonText(error)};
      return false;
    }
    mosquitto_connect_callback_set(client, &Connection::onConnect);
    mosquitto_disconnect_callback_set(client, &Connection::onDisconnect);
    mosquitto_publish_callback_set(client, &Connection::onPublish);
    mosquitto_message_callback_set(client, &Connection::onMessage);
    if (settings.format == PayloadFormat::Sparkplug)
      commandTopic = sparkplug::topic(settings.group, "NCMD", settings.station).toUtf8();
    int rc = MOSQ_ERR_SUCCESS;
    // Without a user name a password is not passed on, even if its file was read.
    if (!settings.username.isEmpty()) {
      QByteArray user = settings.username.toUtf8();
      QByteArray secret = password.toUtf8();
      rc = mosquitto_username_pw_set(client, user.constData(),
                                     password.isEmpty() ? nullptr : secret.constData());
      // The client holds its own copy by now, so this one can be overwritten.
      secret.fill('\0');
    }
    password.fill(u'\0');
    // Returns at once because checkTlsFiles has filled in the reason; the check of rc below would
    // put a general one in its place.
    if (rc == MOSQ_ERR_SUCCESS && address.tls && !checkTlsFiles(settings, &reason)) return false;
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
    // The will travels in the connect request, so it has to be set before connecting. In JSON it
    // is retained, so that later subscribers also read "offline"; NDEATH is not. NDEATH carries
    // the same bdSeq as the birth of this connection, by which a host can pair the two.
    if (rc == MOSQ_ERR_SUCCESS) {
      const bool json = settings.format == PayloadFormat::Json;
      const QByteArray topic = (json ? jsonTopic(settings.station, "status")
                                     : sparkplug::topic(settings.group, "NDEATH", settings.station))
                                   .toUtf8();
      const std::string will = json ? statusPayload(false) : sparkplug::ndeath(bdSeq);
      rc = mosquitto_will_set(client, topic.constData(), static_cast<int>(will.size()), will.data(),
                              1, json);
    }
    if (rc == MOSQ_ERR_SUCCESS) {
      const QByteArray host = address.host.toUtf8();
      // Success only means that connecting has begun. The broker's answer comes through onConnect
      // during a later turn().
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
    // The callbacks run inside this call, so `failed` and `reason` may already be set when it
    // returns; the more exact reason is then kept.
    const int rc = mosquitto_loop(client, timeoutMs, 1);
    if (rc != MOSQ_ERR_SUCCESS && !failed) {
      failed = true;
      if (reason.isEmpty()) reason = mosquittoReason(rc);
    }
    // Also false after an earlier publish() failed, which is how run() comes to drop such a
    // connection.
    return !failed;
  }

  bool publish(const QByteArray& topic, const std::string& payload, int qos, bool retain,
               int* mid) {
    // Success means the client has taken the message, not that the broker has it; that is for
    // onPublish to report.
    const int rc = mosquitto_publish(client, mid, topic.constData(),
                                     static_cast<int>(payload.size()), payload.data(), qos, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
      failed = true;
      if (reason.isEmpty()) reason = mosquittoReason(rc);
    }
    return rc == MOSQ_ERR_SUCCESS;
  }
};

}  // namespace

// The order of the members in the class matters: settings_ is read for the limit after the
// argument was moved from, and status_ refers into statusShared_. The limit goes from megabytes to
// bytes: 2 becomes 2097152.
MqttPublisher::MqttPublisher(PublishSettings settings, QString journalFolder, QString ledgerFolder)
    : settings_(std::move(settings)),
      backlog_(std::make_unique<Backlog>(std::move(journalFolder), std::move(ledgerFolder),
                                         settings_.backlogMb * 1024 * 1024)),
      statusShared_(std::make_shared<PublishStatus>()),
      status_(*statusShared_) {
  setSegmentHold(backlog_.get());
}

MqttPublisher::~MqttPublisher() {
  // The thread must have ended before the hold is withdrawn. The backlog is still alive at that
  // point, since members are destroyed after this body.
  stop();
  // Without a publisher a segment leaves the journal with its log file, as before publishing.
  setSegmentHold(nullptr);
}

void MqttPublisher::start() {
  // A second start() does nothing while the thread has not been joined; after stop() the publisher
  // can be started again.
  if (thread_.joinable()) return;
  stop_ = false;
  thread_ = std::thread([this] {
    nameThisThread("kes-publisher");
    run();
  });
}

void MqttPublisher::stop(std::chrono::milliseconds grace) {
  if (!thread_.joinable()) return;
  // A plain field, so it must be written before stop_: run() reads it only after it has seen the
  // atomic flag.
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

  const bool json = settings_.format == PayloadFormat::Json;
  const QByteArray rowsTopic = jsonTopic(settings_.station, "rows").toUtf8();
  const QByteArray runTopic = jsonTopic(settings_.station, "run").toUtf8();
  const QByteArray statusTopic = jsonTopic(settings_.station, "status").toUtf8();
  const auto nodeTopic = [&](const char* type) {
    return sparkplug::topic(settings_.group, type, settings_.station).toUtf8();
  };
  std::unique_ptr<Connection> connection;
  Reason reason;
  auto nextAttempt = Clock::now();
  // Far enough in the past for the first pass to poll at once.
  auto lastPoll = Clock::time_point{};
  // Turns the connected state into an event, so the announcement goes out once per connection.
  bool wasConnected = false;

  // Sparkplug: the connection's bdSeq and the node's session.
  uint64_t bdSeq = 0;
  // The number of the current connection, while bdSeq is already the next one. The will, the
  // births and the farewell of one connection must all carry this number.
  uint64_t connectionBdSeq = 0;
  // Lives outside the loop, so the node's session state outlasts a single connection.
  sparkplug::EdgeNode node(settings_.group, settings_.station);
  using Wire = sparkplug::Wire;
  const auto wallNow = [] { return static_cast<uint64_t>(QDateTime::currentMSecsSinceEpoch()); };
  const auto encodeSparkplug = [&](const Outgoing& message) {
    std::vector<Wire> out;
    node.encode(message, wallNow(), out);
    return out;
  };
  const auto encodeJson = [&](const Outgoing& message) {
    std::vector<Wire> out;
    if (message.kind == Outgoing::Kind::RunInfo) {
      // QoS 1 and retained: a subscriber that joins in the middle of a run still learns the
      // columns.
      out.push_back({runTopic, runPayload(message.runId, *message.layout), 1, true});
    } else {
      // A view into the message's rows, without a copy: rowBegin 200 and a count of 50 cover rows
      // 200 to 249.
      const std::span<const JournalRow> rows(message.rows->data() + message.rowBegin,
                                             message.batch.count);
      out.push_back(
          {rowsTopic, rowsPayload(message.runId, message.batch.seq, message.batch.first, rows)});
    }
    return out;
  };

  const auto dropConnection = [&] {
    // Saved before the Connection goes, so the status can show it until the next attempt.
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
    while (connection->pendingMessages < kWindow) {
      std::optional<Outgoing> message = backlog_->next();
      if (!message) return;
      const std::vector<Wire> wires = json ? encodeJson(*message) : encodeSparkplug(*message);
      auto pending = std::make_shared<Connection::Pending>();
      // Moved only now, because the encoding above still reads it.
      pending->message = std::move(*message);
      pending->remaining = static_cast<int>(wires.size());
      ++connection->pendingMessages;
      // Nothing to send means no acknowledgement will ever come, so the message is completed here;
      // otherwise it would hold a place in the window for good.
      if (wires.empty()) {
        connection->acknowledged.push_back(pending->message);
        --connection->pendingMessages;
        continue;
      }
      for (const Wire& wire : wires) {
        int mid = 0;
        // publish() has marked the connection failed. The raised count and any entries made so far
        // go with it when the next turn drops it.
        if (!connection->publish(wire.topic, wire.payload, wire.qos, wire.retain, &mid)) return;
        connection->inflight.emplace(mid, pending);
      }
    }
  };
  // `connected` is true for a new connection and false for a rebirth a host asked for; JSON makes
  // no difference. The retained "online" replaces an "offline" left by an earlier will.
  const auto announce = [&](bool connected) {
    int mid = 0;
    if (json) {
      connection->publish(statusTopic, statusPayload(true), 1, true, &mid);
      return;
    }
    const Wire birth = node.birth(wallNow(), connectionBdSeq, connected);
    connection->publish(birth.topic, birth.payload, birth.qos, birth.retain, &mid);
  };

  Clock::time_point stopBy{};
  for (;;) {
    const auto now = Clock::now();
    // Runs once, on the first pass that sees the stop: stopBy at the clock's zero means no
    // deadline has been set. The grace counts from here, not from the call of stop().
    if (stop_ && stopBy == Clock::time_point{}) {
      // The rows of the segments just ended go out within the grace too.
      stopBy = now + grace_;
      backlog_->poll(now);
      if (connection && connection->connected) send();
    }
    // Without a live connection there is nobody to send to, so the loop ends without using the
    // grace. Otherwise it ends at the deadline, or earlier once nothing is in flight and nothing
    // is pending.
    if (stop_ && (!connection || !connection->connected || now >= stopBy ||
                  (connection->inflight.empty() && !backlog_->hasPending())))
      break;
    if (!connection && now >= nextAttempt) {
      connection = std::make_unique<Connection>();
      // bdSeq counts the node's connections, 0 to 255.
      connectionBdSeq = bdSeq;
      // An attempt that fails uses up a number too; 255 is followed by 0.
      bdSeq = (bdSeq + 1) % 256;
      if (!connection->open(settings_, connectionBdSeq)) dropConnection();
    }
    if (connection) {
      const auto untilPoll =
          std::chrono::duration_cast<std::chrono::milliseconds>(lastPoll + kPollInterval - now);
      // The wait ends when the next poll is due: 40 ms left wait 40, 700 left wait 100, an overdue
      // poll waits 1. The upper bound matters because stop() cannot interrupt this wait, and the
      // lower one keeps the loop from spinning.
      if (!connection->turn(static_cast<int>(std::clamp<int64_t>(untilPoll.count(), 1, 100)))) {
        // What was acknowledged during this last turn still counts, so the backlog hears of it
        // before connectionLost().
        takeAcknowledged();
        dropConnection();
      } else {
        if (connection->connected && !wasConnected) {
          wasConnected = true;
          reason = {};
          // Comes before the send() further down, so the online message or birth precedes the
          // data.
          announce(true);
        }
        takeAcknowledged();
        if (connection->rebirthRequested) {
          connection->rebirthRequested = false;
          announce(false);
        }
      }
    } else {
      std::unique_lock lock(wakeMutex_);
      // Timed, so that polling goes on and a due retry gets its turn while there is no connection.
      wake_.wait_for(lock, kPollInterval, [&] { return stop_.load(); });
    }
    // Reads the clock anew, since the wait above may have used up the rest of the interval.
    if (Clock::now() - lastPoll >= kPollInterval) {
      lastPoll = Clock::now();
      backlog_->poll(lastPoll);
    }
    // After the poll, so rows it has just found can leave in the same pass.
    if (connection && connection->connected) send();
    PublishState state;
    state.connected = connection && connection->connected;
    // Without a connection the reason of the last one stands. Trouble with the backlog's records
    // shows only when there is no connection reason to report.
    Reason why = connection ? connection->reason : reason;
    if (why.isEmpty()) {
      if (const QString failure = backlog_->failure(); !failure.isEmpty())
        why = {QStringLiteral("配信の記録を書けません"), failure};
    }
    state.reason = why.shown;
    state.detail = why.system;
    state.rowsWaiting = backlog_->rowsWaiting();
    state.rowsGivenUp = backlog_->rowsGivenUp();
    status_.set(state);
  }
  if (connection && connection->connected) {
    // A stop that the broker hears of is told by us: the will is only for a lost connection.
    int mid = 0;
    connection->statusAcknowledged = false;
    const bool said = json
                          ? connection->publish(statusTopic, statusPayload(false), 1, true, &mid)
                          : connection->publish(nodeTopic("NDEATH"),
                                                sparkplug::ndeath(connectionBdSeq), 1, false, &mid);
    if (said) {
      // Set before the next turn(), in which onPublish compares ids with it.
      connection->statusMid = mid;
      // These 500 ms come on top of the grace, so stop() can take longer than the time it was
      // given.
      const auto until = Clock::now() + std::chrono::milliseconds(500);
      while (!connection->statusAcknowledged && Clock::now() < until && connection->turn(10)) {
      }
    }
    takeAcknowledged();
    // After a proper disconnect the broker discards the will, so the farewell is not followed by a
    // second one. The turn below gives the client a chance to write it out.
    mosquitto_disconnect(connection->client);
    connection->turn(10);
  }
  backlog_->poll(Clock::now());
  // Starts from the last snapshot so that the row counts and the reason stay visible after the
  // end.
  PublishState state = status_.snapshot();
  state.connected = false;
  status_.set(state);
}

Reason testConnection(const PublishSettings& settings, std::chrono::milliseconds timeout) {
  Connection connection;
  // Its own client id: the broker would otherwise drop the running publisher's connection.
  if (!connection.open(settings, 0, "-test")) return connection.reason;
  // The time runs from here, after open(). A turn waits up to 50 ms, so the limit can be passed by
  // about that much.
  const auto until = Clock::now() + timeout;
  while (!connection.connected && Clock::now() < until && connection.turn(50)) {
  }
  if (connection.connected) {
    // Leaving without this would make the broker publish the will, which carries the station's own
    // topic, and the running station would be reported as offline.
    mosquitto_disconnect(connection.client);
    connection.turn(10);
    return {};
  }
  // turn() fills in a reason whenever it fails, so an empty one means the time ran out.
  if (connection.reason.isEmpty())
    return {QStringLiteral("ブローカーからの応答がありません"), QStringLiteral("timed out")};
  return connection.reason;
}

}  // namespace kestrine::publish
