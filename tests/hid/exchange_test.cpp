#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "hid/hid.h"

namespace kestrine::hid {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kTag = 0x2A;

// An input report: report ID 0, every payload byte `fill`, the tag in payload byte 63.
Bytes inputReport(uint8_t tag, uint8_t fill, std::size_t length = kReportLength) {
  Bytes report(length, fill);
  report[0] = 0;
  if (length > 1 + kTagOffset) report[1 + kTagOffset] = tag;
  return report;
}

Payload request(uint8_t command) {
  Payload payload{};
  payload[0] = command;
  payload[kTagOffset] = kTag;
  return payload;
}

// Both ends of a SEQPACKET pair: `host` is what the layer sees as a device handle, `device` plays
// the device. Replies are queued before the exchange starts, as a device answering at once.
class SocketPair {
 public:
  SocketPair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    host_ = fds[0];
    device_ = fds[1];
  }
  ~SocketPair() {
    close(host_);
    closeDevice();
  }
  int host() const { return host_; }
  int device() const { return device_; }
  void queue(const Bytes& report) const {
    ASSERT_EQ(send(device_, report.data(), report.size(), 0), static_cast<ssize_t>(report.size()));
  }
  void closeDevice() {
    if (device_ >= 0) close(device_);
    device_ = -1;
  }
  // The next report the host wrote, empty when there is none.
  Bytes received() const {
    Bytes buffer(kMaxReportLength + 1);
    const ssize_t n = recv(device_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buffer;
  }

 private:
  int host_ = -1;
  int device_ = -1;
};

struct ExchangeCase {
  std::string name;
  std::vector<Bytes> replies;
  bool deviceClosesAfterReplies;
  ExchangeResult result;
};
void PrintTo(const ExchangeCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<ExchangeCase> exchangeCases() {
  const Bytes match = inputReport(kTag, 0x11);
  const Bytes stale = inputReport(kTag - 1, 0xEE);
  const auto staleThenMatch = [&](int staleCount) {
    std::vector<Bytes> replies(static_cast<std::size_t>(staleCount), stale);
    replies.push_back(match);
    return replies;
  };
  using enum ExchangeResult;
  return {
      {"MatchingReply", {match}, false, kReply},
      {"StaleRepliesDiscarded", staleThenMatch(kMaxStaleReplies), false, kReply},
      {"TooManyStaleReplies", staleThenMatch(kMaxStaleReplies + 1), false, kNoReply},
      {"NoReply", {}, false, kNoReply},
      // The request cannot even be written: the peer is gone (and no SIGPIPE ends the test).
      {"DeviceGone", {stale, stale}, true, kGone},
      // A report too short to hold the tag never matches, even where a tag byte would be.
      {"ShortReplySkipped", {inputReport(kTag, kTag, 40), match}, false, kReply},
      {"OnlyShortReplies", {inputReport(kTag, kTag, 64)}, false, kNoReply},
      {"LongerReplyCutToPayload", {inputReport(kTag, 0x11, 100)}, false, kReply},
  };
}

class ExchangeTest : public testing::TestWithParam<ExchangeCase> {};

TEST_P(ExchangeTest, EndsWithMatchingReplyOrFailure) {
  const ExchangeCase& c = GetParam();
  const bool succeeds = c.result == ExchangeResult::kReply;
  // The same device behaviour for both forms of the exchange.
  for (const bool tellsWhy : {false, true}) {
    SCOPED_TRACE(tellsWhy ? "exchange_result" : "exchange");
    SocketPair pair;
    for (const Bytes& reply : c.replies) pair.queue(reply);
    if (c.deviceClosesAfterReplies) pair.closeDevice();

    Payload reply{};
    reply.fill(0x77);
    const auto start = std::chrono::steady_clock::now();
    if (tellsWhy) {
      EXPECT_EQ(exchange_result(pair.host(), request(0x20), kReportLength, kReportLength, reply),
                c.result);
    } else {
      EXPECT_EQ(exchange(pair.host(), request(0x20), kReportLength, kReportLength, reply),
                succeeds);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;

    // Generous bound: proves the exchange ends on its own, not how fast.
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    Payload expected{};
    expected.fill(succeeds ? 0x11 : 0x77);
    if (succeeds) expected[kTagOffset] = kTag;
    EXPECT_EQ(reply, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Replies, ExchangeTest, testing::ValuesIn(exchangeCases()),
                         [](const auto& instance) { return instance.param.name; });

TEST(Exchange, WritesReportIdPayloadAndPadding) {
  SocketPair pair;
  pair.queue(inputReport(kTag, 0));
  Payload reply{};
  Payload out = request(0xF9);
  out[1] = 0x55;
  ASSERT_TRUE(exchange(pair.host(), out, kReportLength, 70, reply));

  Bytes expected(70, 0);
  expected[1] = 0xF9;
  expected[2] = 0x55;
  expected[1 + kTagOffset] = kTag;
  EXPECT_EQ(pair.received(), expected);
}

TEST(Exchange, RefusesReportsTooShortOrTooLongWithoutSending) {
  for (const auto& [in, out] : {std::pair{64, 65}, std::pair{65, 64}, std::pair{65, 0},
                                std::pair{kMaxReportLength + 1, 65}}) {
    SocketPair pair;
    pair.queue(inputReport(kTag, 0));
    Payload reply{};
    EXPECT_FALSE(exchange(pair.host(), request(0x20), in, out, reply)) << in << "/" << out;
    // Such a handle can never carry a report: as good as gone.
    EXPECT_EQ(exchange_result(pair.host(), request(0x20), in, out, reply), ExchangeResult::kGone)
        << in << "/" << out;
    EXPECT_TRUE(pair.received().empty());
  }
}

TEST(Exchange, SendsNothingOnceTheDeadlineHasPassed) {
  SocketPair pair;
  pair.queue(inputReport(kTag, 0));
  Payload reply{};
  const auto passed = std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
  EXPECT_EQ(exchange_until(pair.host(), request(0x20), kReportLength, kReportLength, reply, passed),
            ExchangeResult::kNoReply);
  EXPECT_TRUE(pair.received().empty());
  // A handle that can carry no report is gone whatever the deadline.
  EXPECT_EQ(exchange_until(kNoHandle, request(0x20), kReportLength, kReportLength, reply, passed),
            ExchangeResult::kGone);
}

TEST(Exchange, FailsOnInvalidHandle) {
  Payload reply{};
  EXPECT_FALSE(exchange(kNoHandle, request(0x20), kReportLength, kReportLength, reply));
  EXPECT_EQ(exchange_result(kNoHandle, request(0x20), kReportLength, kReportLength, reply),
            ExchangeResult::kGone);
}

TEST(Exchange, FailsWhenDeviceGoesAwayWhileWaiting) {
  for (const bool tellsWhy : {false, true}) {
    SCOPED_TRACE(tellsWhy ? "exchange_result" : "exchange");
    SocketPair pair;
    pair.queue(inputReport(kTag - 1, 0));
    std::thread device([&pair] {
      pollfd ready{pair.device(), POLLIN, 0};
      poll(&ready, 1, 5'000);
      pair.closeDevice();
    });
    Payload reply{};
    if (tellsWhy) {
      EXPECT_EQ(exchange_result(pair.host(), request(0x20), kReportLength, kReportLength, reply),
                ExchangeResult::kGone);
    } else {
      EXPECT_FALSE(exchange(pair.host(), request(0x20), kReportLength, kReportLength, reply));
    }
    device.join();
  }
}

// The halves an overlapped cycle uses: a report taken without waiting, a request sent without
// waiting for room.
TEST(TakeReply, TellsReplyOtherNothingAndGoneWithoutWaiting) {
  SocketPair pair;
  Payload reply{};
  EXPECT_EQ(take_reply(pair.host(), kTag, reply), ReplyStep::kNothing);
  pair.queue(inputReport(kTag - 1, 1));
  pair.queue(inputReport(kTag, 2, 20));  // too short to carry a tag
  pair.queue(inputReport(kTag, 3, 200));
  EXPECT_EQ(take_reply(pair.host(), kTag, reply), ReplyStep::kOther);
  EXPECT_EQ(take_reply(pair.host(), kTag, reply), ReplyStep::kOther);
  EXPECT_EQ(reply, Payload{});
  // A longer report is cut to the payload.
  EXPECT_EQ(take_reply(pair.host(), kTag, reply), ReplyStep::kReply);
  EXPECT_EQ(reply[0], 3);
  EXPECT_EQ(reply[kTagOffset], kTag);
  EXPECT_EQ(take_reply(pair.host(), kTag, reply), ReplyStep::kNothing);
  pair.closeDevice();
  EXPECT_EQ(take_reply(pair.host(), kTag, reply), ReplyStep::kGone);
}

TEST(SendRequestNow, WritesTheReportOrSaysWhyNot) {
  SocketPair pair;
  Payload out = request(0xF9);
  out[1] = 0x55;
  ASSERT_EQ(send_request_now(pair.host(), out, 70), SendStep::kSent);
  Bytes expected(70, 0);
  expected[1] = 0xF9;
  expected[2] = 0x55;
  expected[1 + kTagOffset] = kTag;
  EXPECT_EQ(pair.received(), expected);

  // A device that takes nothing in: the socket fills, and the caller hears so at once.
  SendStep step = SendStep::kSent;
  for (int sent = 0; sent < 1'000'000 && step == SendStep::kSent; ++sent) {
    step = send_request_now(pair.host(), out, kReportLength);
  }
  EXPECT_EQ(step, SendStep::kWouldBlock);
  pair.closeDevice();
  EXPECT_EQ(send_request_now(pair.host(), out, kReportLength), SendStep::kGone);
}

TEST(ReadReport, TellsTimeoutFromDeviceGone) {
  SocketPair pair;
  Bytes buffer(kReportLength);
  std::size_t length = 0;
  EXPECT_EQ(read_report(pair.host(), buffer, 10, &length), ReadResult::kTimeout);

  pair.queue(inputReport(1, 2));
  pair.closeDevice();
  // What was sent before the close is still delivered, then the close shows.
  EXPECT_EQ(read_report(pair.host(), buffer, 10, &length), ReadResult::kReport);
  EXPECT_EQ(length, static_cast<std::size_t>(kReportLength));
  EXPECT_EQ(read_report(pair.host(), buffer, 10'000, &length), ReadResult::kGone);
}

TEST(ReadReport, CutsLongReportsToTheBuffer) {
  SocketPair pair;
  pair.queue(inputReport(3, 9, 200));
  Bytes buffer(kReportLength + 2, 0xAB);
  std::size_t length = 0;
  ASSERT_EQ(read_report(pair.host(), {buffer.data(), kReportLength}, 100, &length),
            ReadResult::kReport);
  EXPECT_EQ(length, static_cast<std::size_t>(kReportLength));
  EXPECT_EQ(buffer[kReportLength], 0xAB);
  EXPECT_EQ(buffer[kReportLength + 1], 0xAB);
}

}  // namespace
}  // namespace kestrine::hid
