/*
 * Serves simulated devices over Unix sequenced-packet sockets from one thread, with ppoll() as the
 * only place that waits. A report read from a client is traced and answered by its device, and the
 * answer waits in a queue sorted by due time until it moves to the connection's outbox and is
 * sent. Write delays, reply delays and replugging are stored as time points, and the nearest one
 * sets the poll timeout. Connections refer to devices by index and queued replies refer to
 * connections by id, so a reply can outlive its client. Signals reach the loop as a byte in a
 * pipe.
 */
#include "server.h"

#include "device.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrine::hidsim {
namespace {

// The handler writes to [1] and the loop polls [0]. The byte is never read, so the pipe stays
// readable once a signal has come.
int signalPipe[2] = {-1, -1};

// write() may change errno, and the interrupted code may be about to read it, so the old value is
// put back. A full pipe needs no handling: it already wakes the loop.
void onSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const auto written = write(signalPipe[1], &byte, 1);
  errno = saved;
}

std::runtime_error systemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

struct Plug {
  Device device;
  std::string path;
  // Stays -1 while the device is unplugged; run() then does not poll it and the destructor leaves
  // its path alone.
  int listenFd = -1;
  int delayMs = 0;
  // Counts answers, not single reports, since the device was plugged in. It advances only when the
  // device has a disconnectAfter limit.
  int repliesSent = 0;
  std::optional<Clock::time_point> replugAt{};  // set while unplugged with replug=MS
};

struct Connection {
  int fd = -1;
  // Index into plugs_, which does not change size after the constructor.
  size_t plug = 0;
  std::deque<Report> outbox;  // reports the peer's full socket buffer could not take yet
  // wtime: the output report on its way to the device and when it gets there. Until then the
  // connection's next report is not read.
  std::optional<Clock::time_point> arrival{};
  Report arriving{};
  // A device answers in order: a reply is never due before the one asked for earlier.
  Clock::time_point lastDue{};
};

// All reports of one answer, due together. The connection is named by id because it may be closed
// before the reply is due.
struct PendingReply {
  uint64_t connection = 0;
  std::vector<Report> reports;
};

class Server {
 public:
  explicit Server(const Options& options);
  ~Server();
  void start(const Options& options);
  void run();

 private:
  void listen(Plug& plug);
  void accept(size_t plug);
  void receive(uint64_t id);
  void handle(uint64_t id, std::span<const uint8_t> report, Clock::time_point now);
  void handleArrived(Clock::time_point now);
  void deliverDue(Clock::time_point now);
  void replugDue(Clock::time_point now);
  bool flush(uint64_t id);
  void close(uint64_t id);
  void unplug(size_t plug);
  void writeTrace(const Plug& plug, std::span<const uint8_t> report);
  std::optional<timespec> pollTimeout(Clock::time_point now) const;

  std::vector<Plug> plugs_;
  std::map<uint64_t, Connection> connections_;
  // Starts at 1 because run() uses 0 to mark a listener. Ids are not reused, so a late reply
  // cannot reach a newer client.
  uint64_t nextConnection_ = 1;
  std::multimap<Clock::time_point, PendingReply> pending_;  // equal times keep arrival order
  int traceFd_ = -1;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(65536);  // one received report
};

// Only fills plugs_; start() opens files and sockets. If start() throws, the object is already
// complete, so the destructor still cleans up. All devices share one epoch, and a device's own
// delay takes precedence over the general one.
Server::Server(const Options& options) {
  const Clock::time_point epoch = Clock::now();
  for (const DeviceSpec& spec : options.devices) {
    Plug plug{Device(spec, epoch), options.dir + "/" + spec.socketName};
    plug.delayMs = spec.delayMs.value_or(options.delayMs);
    plugs_.push_back(std::move(plug));
  }
}

Server::~Server() {
  for (auto& [id, connection] : connections_) ::close(connection.fd);
  for (Plug& plug : plugs_) {
    // Without a bound socket of ours, whatever lies at the path is not ours to remove.
    if (plug.listenFd < 0) continue;
    ::unlink(plug.path.c_str());
    ::close(plug.listenFd);
  }
  if (traceFd_ >= 0) ::close(traceFd_);
}

void Server::start(const Options& options) {
  if (!options.traceFile.empty()) {
    traceFd_ = ::open(options.traceFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (traceFd_ < 0) throw systemError("cannot open the trace file " + options.traceFile);
  }
  std::error_code error;
  std::filesystem::create_directories(options.dir, error);
  if (error) throw std::runtime_error("cannot create " + options.dir + ": " + error.message());
  for (Plug& plug : plugs_) listen(plug);
}

void Server::listen(Plug& plug) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating zero must fit too, so the path has to be at least one byte shorter than
  // sun_path.
  if (plug.path.size() >= sizeof address.sun_path) {
    throw std::runtime_error("socket path too long: " + plug.path);
  }
  std::memcpy(address.sun_path, plug.path.c_str(), plug.path.size() + 1);
  // A socket left behind by an earlier run that was killed is replaced; anything else stays.
  struct stat info {};
  // lstat() looks at a symbolic link itself, so a link to a socket counts as "anything else".
  if (::lstat(plug.path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) throw std::runtime_error(plug.path + " exists");
    ::unlink(plug.path.c_str());
  }
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw systemError("socket");
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw systemError("cannot bind " + plug.path);
  }
  // Stored before listen() can fail, so that the destructor closes the descriptor and removes the
  // bound path.
  plug.listenFd = fd;
  if (::listen(fd, 64) != 0) throw systemError("cannot listen on " + plug.path);
}

void Server::run() {
  // The default 50 us timer slack would add to every reply delay.
  ::prctl(PR_SET_TIMERSLACK, 1UL);
  // The three vectors run in parallel and are rebuilt each round, since any round may add or drop
  // descriptors. Index 0 is the signal pipe; listeners holds a plug index that counts only where
  // owners is 0.
  std::vector<pollfd> fds;
  std::vector<uint64_t> owners;  // per pollfd: connection id, or 0 for a listener
  std::vector<size_t> listeners;
  while (true) {
    fds.assign(1, pollfd{signalPipe[0], POLLIN, 0});
    owners.assign(1, 0);
    listeners.assign(1, 0);
    for (size_t i = 0; i < plugs_.size(); ++i) {
      if (plugs_[i].listenFd < 0) continue;
      fds.push_back({plugs_[i].listenFd, POLLIN, 0});
      owners.push_back(0);
      listeners.push_back(i);
    }
    for (const auto& [id, connection] : connections_) {
      const short events = static_cast<short>((connection.arrival ? 0 : POLLIN) |
                                              (connection.outbox.empty() ? 0 : POLLOUT));
      // A connection with a report on its way and nothing to send waits for the arrival only.
      if (events == 0) continue;
      fds.push_back({connection.fd, events, 0});
      owners.push_back(id);
      listeners.push_back(0);
    }
    const std::optional<timespec> timeout = pollTimeout(Clock::now());
    if (::ppoll(fds.data(), fds.size(), timeout ? &*timeout : nullptr, nullptr) < 0) {
      // A signal may have interrupted the wait; the next round finds its byte in the pipe.
      if (errno == EINTR) continue;
      throw systemError("poll");
    }
    if (fds[0].revents) return;
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      if (owners[i] == 0) {
        accept(listeners[i]);
        continue;
      }
      // flush() returns false when the connection is gone, so there is nothing left to read from
      // it.
      if (fds[i].revents & POLLOUT && !flush(owners[i])) continue;
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      // A client gone while its report is on the way: the device never gets that report.
      const auto found = connections_.find(owners[i]);
      // POLLIN was not requested while a report is on its way, so an event here means a hang-up or
      // an error.
      if (found != connections_.end() && found->second.arrival) {
        close(owners[i]);
      } else {
        receive(owners[i]);
      }
    }
    // The order lets one round do all that is due: an arrived report may queue a reply without
    // delay, and delivering a reply may unplug a device. The clock is read again for each step, so
    // a reply queued just before with no delay is already due.
    handleArrived(Clock::now());
    deliverDue(Clock::now());
    replugDue(Clock::now());
  }
}

// Nanosecond waits: rounding a reply delay up to whole milliseconds would stretch "--delay 1"
// to almost 2 ms per exchange.
std::optional<timespec> Server::pollTimeout(Clock::time_point now) const {
  std::optional<Clock::time_point> next;
  const auto consider = [&next](Clock::time_point due) {
    if (!next || due < *next) next = due;
  };
  if (!pending_.empty()) consider(pending_.begin()->first);
  for (const auto& [id, connection] : connections_) {
    if (connection.arrival) consider(*connection.arrival);
  }
  for (const Plug& plug : plugs_) {
    if (plug.replugAt) consider(*plug.replugAt);
  }
  if (!next) return std::nullopt;
  // A timed wake-up comes late by some tens of microseconds on a loaded or virtual machine,
  // which would stretch every delayed exchange: sleep until shortly before the reply is due and
  // poll without waiting for the rest.
  constexpr auto kWakeUpMargin = std::chrono::microseconds(200);
  // A reply due in 1 ms gives a sleep of 800 us; with 150 us left the wait is zero, and the loop
  // spins until the time has come.
  const auto wait = std::max(*next - now - kWakeUpMargin, Clock::duration::zero());
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
  // The nanosecond part must stay below one second: 1,500,000,000 ns becomes 1 s and 500,000,000
  // ns.
  return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

void Server::accept(size_t plug) {
  // The listener does not block, so this takes every waiting client and ends when accept4() has
  // none left to give.
  while (true) {
    const int fd = ::accept4(plugs_[plug].listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    const uint64_t id = nextConnection_++;
    const auto attributes = plugs_[plug].device.attributeMessage();
    // The attribute message goes into the outbox first, so the client gets it before any reply.
    connections_[id] = Connection{fd, plug, {Report(attributes.begin(), attributes.end())}};
    flush(id);
  }
}

void Server::receive(uint64_t id) {
  while (true) {
    const auto found = connections_.find(id);
    if (found == connections_.end() || found->second.arrival) return;
    // The socket type keeps message boundaries, so one recv() yields one report. The buffer is
    // shared by all connections and holds the report only until the next recv().
    const ssize_t n = ::recv(found->second.fd, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      close(id);
      return;
    }
    const std::span report(buffer_.data(), static_cast<size_t>(n));
    const Clock::time_point now = Clock::now();
    const int writeMs = plugs_[found->second.plug].device.spec().writeMs;
    // With writeMs = 4, a report read at 10 ms reaches the device at 14 ms. It is copied out of
    // the shared buffer, and reading stops until handleArrived() has passed it on.
    if (writeMs > 0) {
      found->second.arrival = now + std::chrono::milliseconds(writeMs);
      found->second.arriving.assign(report.begin(), report.end());
      return;
    }
    handle(id, report, now);
  }
}

void Server::handleArrived(Clock::time_point now) {
  // Ids are collected first because receive() may erase a connection, which would break a loop
  // over the map.
  std::vector<uint64_t> arrived;
  for (const auto& [id, connection] : connections_) {
    if (connection.arrival && *connection.arrival <= now) arrived.push_back(id);
  }
  for (const uint64_t id : arrived) {
    Connection& connection = connections_.at(id);
    // Moved out and cleared before receive(), which returns at once while an arrival is set and
    // may store the next report in the same fields.
    const Report report = std::move(connection.arriving);
    connection.arrival.reset();
    handle(id, report, now);
    receive(id);  // the next report, if one waits
  }
}

// Runs when the report reaches the device, so the trace also lists reports that get no answer.
void Server::handle(uint64_t id, std::span<const uint8_t> report, Clock::time_point now) {
  Connection& connection = connections_.at(id);
  Plug& plug = plugs_[connection.plug];
  writeTrace(plug, report);
  std::vector<Report> reports = plug.device.answer(report, now);
  if (reports.empty()) return;
  const auto& slow = plug.device.spec().slow;
  // With every = 3, the slow delay applies when the device's reply count is 3, 6 and so on.
  const int delayMs = slow && plug.device.replies() % slow->every == 0 ? slow->ms : plug.delayMs;
  // If an earlier reply is due at 10 ms and this one would be due at 3 ms, it is moved to 10 ms
  // and stays behind the earlier one in the queue.
  connection.lastDue = std::max(connection.lastDue, now + std::chrono::milliseconds(delayMs));
  pending_.emplace(connection.lastDue, PendingReply{id, std::move(reports)});
}

void Server::deliverDue(Clock::time_point now) {
  while (!pending_.empty() && pending_.begin()->first <= now) {
    PendingReply reply = std::move(pending_.begin()->second);
    pending_.erase(pending_.begin());
    const auto found = connections_.find(reply.connection);
    if (found == connections_.end()) continue;  // the client went away meanwhile
    // Copied now because flush() may close the connection and make the iterator invalid.
    const size_t plug = found->second.plug;
    for (Report& report : reply.reports) found->second.outbox.push_back(std::move(report));
    flush(reply.connection);
    const auto& limit = plugs_[plug].device.spec().disconnectAfter;
    // Unplugging drops the device's connections, so its remaining replies are skipped by the
    // lookup above.
    if (limit && ++plugs_[plug].repliesSent >= *limit) unplug(plug);
  }
}

// Sends the outbox in order and returns whether the connection still exists. On false, references
// to it are dead.
bool Server::flush(uint64_t id) {
  const auto found = connections_.find(id);
  if (found == connections_.end()) return false;
  Connection& connection = found->second;
  while (!connection.outbox.empty()) {
    const Report& report = connection.outbox.front();
    if (::send(connection.fd, report.data(), report.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) {
      connection.outbox.pop_front();
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // The unsent report stays at the front, and run() asks for POLLOUT while the outbox is not
      // empty.
      return true;
    } else if (errno != EINTR) {
      close(id);
      return false;
    }
  }
  return true;
}

void Server::close(uint64_t id) {
  const auto found = connections_.find(id);
  if (found == connections_.end()) return;
  ::close(found->second.fd);
  connections_.erase(found);
}

void Server::unplug(size_t plug) {
  Plug& gone = plugs_[plug];
  ::unlink(gone.path.c_str());
  ::close(gone.listenFd);
  gone.listenFd = -1;
  if (const auto& replug = gone.device.spec().replugMs) {
    gone.replugAt = Clock::now() + std::chrono::milliseconds(*replug);
  }
  // Queued replies for these clients stay in pending_ until due, and are then dropped because
  // their ids are no longer found.
  std::erase_if(connections_, [&](const auto& entry) {
    if (entry.second.plug != plug) return false;
    ::close(entry.second.fd);
    return true;
  });
}

void Server::replugDue(Clock::time_point now) {
  for (Plug& plug : plugs_) {
    if (!plug.replugAt || *plug.replugAt > now) continue;
    // Cleared before the attempt, so a failed replug is not tried again each round.
    plug.replugAt.reset();
    // A new device from the same spec forgets the state of the old one, and the disconnect count
    // starts again too.
    plug.device = Device(plug.device.spec(), now);
    plug.repliesSent = 0;
    try {
      listen(plug);
    } catch (const std::exception& error) {
      // The device stays unplugged; the others go on.
      std::fprintf(stderr, "kestrine-hidsim: replug: %s\n", error.what());
    }
  }
}

void Server::writeTrace(const Plug& plug, std::span<const uint8_t> report) {
  if (traceFd_ < 0) return;
  char codes[16];
  std::snprintf(codes, sizeof codes, " %02X %02X\n", commandOf(report), tagOf(report));
  // The line is built whole and written in one call to a file opened for appending.
  const std::string line = plug.device.spec().socketName + codes;
  [[maybe_unused]] const auto written = ::write(traceFd_, line.data(), line.size());
}

void installSignalHandlers() {
  // The pipe must exist before a handler that writes to it is installed. Non-blocking ends keep
  // the handler from hanging on a full pipe.
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) throw systemError("pipe");
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int serve(const Options& options) {
  try {
    installSignalHandlers();
    Server server(options);
    server.start(options);
    // Printed once every socket listens, so a parent that waits for this line can connect at once.
    // The flush matters when stdout is a pipe, where the text would otherwise stay in the buffer.
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    server.run();
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kestrine-hidsim: %s\n", error.what());
    return 1;
  }
}

}  // namespace kestrine::hidsim
