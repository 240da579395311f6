// Framing of the alert protocol over a socket pair: the head, the payload
// each kind implies, stray zero bytes, pieces split across sends, bounds
// and the deadline of a whole message; and the strict server address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "sv/net/wire.h"

namespace {

namespace wire = sv::wire;

class Wire : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0); }
  void TearDown() override {
    for (int& end : ends) wire::closeSocket(end);
  }
  void put(const std::string& bytes) {
    ASSERT_TRUE(wire::sendAll(ends[1], bytes.data(), bytes.size()));
  }
  int take(wire::Sender from = wire::Sender::kServer, int timeoutMs = 2000) {
    return wire::receive(ends[0], m, from, timeoutMs);
  }
  std::string payload() const { return std::string(reinterpret_cast<const char*>(m.payload), m.length); }

  int ends[2] = {-1, -1};
  wire::Message m;
};

TEST(WireAddress, OnlyFourDecimalPartsOf0To255) {
  struct Row {
    const char* text;
    bool ok;
  };
  const Row rows[] = {
      {"127.0.0.1", true},    {"255.255.255.255", true}, {"0.0.0.0", true},
      {"localhost", false},   {"127.0.1", false},        {"127.0.0.1.5", false},
      {"256.0.0.1", false},   {"1.2.3.4 ", false},       {"010.0.0.1", false},
      {"0x7f.0.0.1", false},  {"1..2.3", false},         {"", false},
      {"12345.0.0.1", false}, {"-1.0.0.1", false},       {"00010203040A0B0C0D0E/0F", false},
  };
  for (const Row& row : rows) {
    uint32_t address = 0;
    EXPECT_EQ(wire::parseDottedQuad(row.text, &address), row.ok) << row.text;
  }
  uint32_t address = 0;
  ASSERT_TRUE(wire::parseDottedQuad("10.1.2.3", &address));
  EXPECT_EQ(ntohl(address), 0x0A010203u);
}

TEST_F(Wire, PayloadLengthFollowsTheKind) {
  // 005 carries exactly two bytes: the next head follows at once.
  put(std::string("<SVSYS 005>\x21\x02", 13) + "<SVACK 999>");
  ASSERT_EQ(take(), wire::kReceived);
  EXPECT_EQ(m.tag, wire::Tag::kSys);
  EXPECT_EQ(m.number, 5);
  EXPECT_EQ(payload(), "\x21\x02");
  ASSERT_EQ(take(), wire::kReceived);
  EXPECT_EQ(m.tag, wire::Tag::kAck);
  EXPECT_EQ(m.number, 999);
  // Options end at their zero byte; data messages carry exactly nnn bytes,
  // zero bytes included.
  put(std::string("<SVSYS 002>/SUB C:\0<SVDAT 004>a\0b\0", 35));
  ASSERT_EQ(take(), wire::kReceived);
  EXPECT_EQ(payload(), std::string("/SUB C:\0", 8));
  ASSERT_EQ(take(), wire::kReceived);
  EXPECT_EQ(m.tag, wire::Tag::kData);
  EXPECT_EQ(payload(), std::string("a\0b\0", 4));
  // A file header: name, then three 8-digit values.
  put(std::string("<SVSYS 004>x.dat\0", 17) + "000000100000001000ABCDEF");
  ASSERT_EQ(take(), wire::kReceived);
  EXPECT_EQ(m.length, 6u + 24u);
}

TEST_F(Wire, StrayZeroBytesAndSplitPiecesKeepTheStream) {
  put(std::string("\0\0<SVHEL 001>\0\0\0", 16));
  ASSERT_EQ(take(), wire::kReceived);
  EXPECT_EQ(m.tag, wire::Tag::kHello);
  EXPECT_EQ(m.number, 1);
  put("<SVS");
  put("YS 0");
  put("21>");
  ASSERT_EQ(take(), wire::kReceived);
  EXPECT_EQ(m.number, 21);
  EXPECT_EQ(m.length, 0u);
}

TEST_F(Wire, WhatCannotBeFramedFails) {
  put("<SVXYZ 001>");
  EXPECT_EQ(take(), wire::kBadHead);
  put("<SVSYS 0A1>");
  EXPECT_EQ(take(), wire::kBadHead);
  // An options text without its zero within 999 bytes is refused, not
  // read past the buffer.
  put("<SVSYS 002>" + std::string(1200, 'x'));
  EXPECT_EQ(take(), wire::kReceiveFailed);
}

TEST_F(Wire, ASilentOrClosedPeerEndsTheReceive) {
  put("<SVACK 9");
  EXPECT_EQ(take(wire::Sender::kServer, 100), wire::kReceiveFailed);
  wire::closeSocket(ends[1]);
  EXPECT_EQ(take(), wire::kReceiveFailed);
  // A send to the closed peer fails without SIGPIPE ending the test.
  EXPECT_FALSE(wire::sendWithZero(ends[0], wire::Tag::kSys, wire::kCmdGoodbye));
}

TEST_F(Wire, AMessageDrippedPastTheDeadlineFails) {
  // Every byte comes well within the wait; the message as a whole does not.
  std::thread dripper([this] {
    for (char byte : std::string("<SVACK 999>")) {
      wire::sendAll(ends[1], &byte, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
  });
  EXPECT_EQ(take(wire::Sender::kServer, 300), wire::kReceiveFailed);
  dripper.join();
}

TEST_F(Wire, ScannerMessagesAsTheServerReadsThem) {
  // The configuration report runs to ".EOD"; the update request is record,
  // name and 16 digits; an error value is 8 digits.
  std::string config("<SVSYS 002>00000010\0FFFFFFFF:C:\\\0.EOD\0", 38);
  std::string record(34, '\0');
  std::string update = "<SVSYS 008>" + record + std::string("~/scan.dat\0", 11) +
                       "6AB1C2D300020007";
  put(config + update + std::string("<SVSYS 012>00000001\0", 20));
  ASSERT_EQ(take(wire::Sender::kScanner), wire::kReceived);
  EXPECT_EQ(m.length, config.size() - 11);
  ASSERT_EQ(take(wire::Sender::kScanner), wire::kReceived);
  EXPECT_EQ(m.number, 8);
  EXPECT_EQ(m.length, 34u + 11u + 16u);
  ASSERT_EQ(take(wire::Sender::kScanner), wire::kReceived);
  EXPECT_EQ(payload(), "00000001");
}

}  // namespace
