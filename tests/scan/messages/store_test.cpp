// The message store: built-in texts, the message file loader with its
// damaged-input rules, on-demand texts after a memory shortage, and the
// conversion check that keeps a translated format safe.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "scan/messages/messages.h"
#include "scan/messages/msgfile_format.h"

namespace {

using scan::get_message;

// No 16-bit length field can hold this value, so it marks a record that takes the length of its
// own text.
constexpr int kOwnLength = -100000;

struct Record {
  int number;
  std::string text;
  int length = kOwnLength;  // the length field when not the text's own
};

// Negative values wrap in the two bytes; for example, -2 gives FEh then FFh, which the loader
// reads as a negative length.
std::string head(int number, int length) {
  std::string out;
  out += static_cast<char>(number & 0xFF);
  out += static_cast<char>((number >> 8) & 0xFF);
  out += static_cast<char>(length & 0xFF);
  out += static_cast<char>((length >> 8) & 0xFF);
  return out;
}

// Only the text is enciphered, and the head stays plain; a length set in the Record can differ
// from the real text size to make damaged records.
std::string record(const Record& r) {
  std::string text = r.text;
  scan::cipherMessageText(reinterpret_cast<uint8_t*>(text.data()), text.size());
  return head(r.number, r.length != kOwnLength ? r.length : static_cast<int>(r.text.size())) + text;
}

std::string preamble(const std::string& first = scan::kMessageFileMarker,
                     const std::string& filler = "") {
  // The filler lies between the language line and the 1Ah byte that ends the preamble.
  return first + "\nGerman\n" + filler + "\x1a";
}

std::string file(const std::vector<Record>& records, const std::string& start = preamble()) {
  std::string out = start;
  for (const Record& r : records) out += record(r);
  return out;
}

class MessageStore : public ::testing::Test {
 protected:
  // Each test starts and ends with only the built-in texts, so a file loaded by one test does not
  // carry over into the next.
  void SetUp() override { scan::reset_messages(); }
  void TearDown() override {
    scan::reset_messages();
    std::remove(path_.c_str());
  }
  // The result is load_messages's own: 0 when loaded or skipped on purpose, -1 when refused.
  int load(const std::string& bytes) {
    FILE* f = std::fopen(path_.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return scan::load_messages(path_.c_str());
  }
  std::string path_ = "/tmp/scan_store_test_" + std::to_string(getpid()) + ".msg";
};

constexpr const char* kNo = " No viruses found.\n";
constexpr const char* kOne = " 1 virus found.\n";
constexpr const char* kMany = " %ld viruses found.\n";

TEST_F(MessageStore, BuiltInTextsAndNumbersOutsideTheTable) {
  EXPECT_STREQ(get_message(scan::kMsgNoViruses), kNo);
  EXPECT_STREQ(get_message(scan::kMsgYesLetter), "y");
  EXPECT_STREQ(get_message(500), "");  // a slot the program never prints
  // 724 lies past the table and -1 before it; both give the error text rather than an empty one.
  EXPECT_STREQ(get_message(724), "DMS:Error Message Number!!!");
  EXPECT_STREQ(get_message(-1), "DMS:Error Message Number!!!");
  // Both a null name and a missing file are refused with -1.
  EXPECT_EQ(scan::load_messages(nullptr), -1);
  EXPECT_EQ(scan::load_messages("/nonexistent/VELTRA.MSG"), -1);
}

struct LoadCase {
  const char* name;
  std::string bytes;
  int result;
  const char* text45;
  const char* text46;
  const char* text47;
};

TEST_F(MessageStore, LoaderCases) {
  // 1023 filler bytes still leave the 1Ah inside the first 1024 bytes; one byte more and the end
  // is not found, so the file's texts are not used even though the result is 0.
  const std::string filler1023(1023, 'f');
  // A bad length (negative or above 1023) or a cut-short record or head stops the loading but
  // keeps the records before it; a text whose conversions differ from the built-in ones is
  // ignored, so "%s" and "%d" are rejected while " %ld Viren.\n" is taken.
  const LoadCase cases[] = {
      {"45 and 46 only", file({{45, "Keine.\n"}, {46, "Eins.\n"}}), 0, "Keine.\n", "Eins.\n",
       kMany},
      {"source marker", file({{45, "x"}}, preamble(scan::kMessageFileDisabled)), 0, kNo, kOne,
       kMany},
      {"wrong first line", file({{45, "x"}}, preamble("Some other file")), -1, kNo, kOne, kMany},
      {"first line with trailing blanks and CR",
       file({{45, "x"}}, std::string(scan::kMessageFileMarker) + "  \r\n\n\x1a"), 0, "x", kOne,
       kMany},
      {"filler of 1023 bytes", file({{45, "x"}}, preamble(scan::kMessageFileMarker, filler1023)), 0,
       "x", kOne, kMany},
      {"filler without its end in 1024 bytes",
       file({{45, "x"}}, preamble(scan::kMessageFileMarker, filler1023 + "f")), 0, kNo, kOne,
       kMany},
      // The unknown record's text looks like a record head for 45: it is skipped whole.
      {"numbers outside the table", file({{724, head(45, 1) + "z"}, {-3, "abc"}, {46, "Eins.\n"}}),
       0, kNo, "Eins.\n", kMany},
      {"negative length ends the loading",
       file({{45, "Keine.\n"}, {46, "", -2}}) + record({47, "x"}), 0, "Keine.\n", kOne, kMany},
      {"length above 1023 ends the loading",
       file({{45, "Keine.\n"}, {46, std::string(1024, 'a')}, {47, "x"}}), 0, "Keine.\n", kOne,
       kMany},
      {"record cut short", file({{45, "Keine.\n"}, {46, "Eins.\n", 40}}), 0, "Keine.\n", kOne,
       kMany},
      {"head cut short", file({{45, "Keine.\n"}}) + "\x2e", 0, "Keine.\n", kOne, kMany},
      {"conversions must match the built-in text",
       file({{45, "%s"}, {46, "%d"}, {47, " %ld Viren.\n"}}), 0, kNo, kOne, " %ld Viren.\n"},
      {"a zero byte ends a text", file({{45, std::string("ab\0%s", 5)}}), 0, "ab", kOne, kMany},
      {"1023-byte text", file({{45, std::string(1023, 'k')}}), 0, nullptr, kOne, kMany},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole table, so the texts are reset before each case.
    scan::reset_messages();
    EXPECT_EQ(load(c.bytes), c.result);
    // A null text45 marks the 1023-byte case, which is compared as a std::string rather than
    // written out.
    if (c.text45 != nullptr)
      EXPECT_STREQ(get_message(45), c.text45);
    else
      EXPECT_EQ(std::string(get_message(45)), std::string(1023, 'k'));
    EXPECT_STREQ(get_message(46), c.text46);
    EXPECT_STREQ(get_message(47), c.text47);
  }
}

TEST_F(MessageStore, TextsReadOnDemandAfterAShortageStayApart) {
  // Room for the first text (7 + 2) and the file name, not for the others.
  scan::set_message_pool_limit(9 + 50);
  // The 60-byte format and the two 50-byte texts do not fit what is left of the pool, so all three
  // are read from the file when asked for.
  const std::string format = "%s passt nicht zu %s" + std::string(40, '.');
  const std::string history(50, 'h');
  const std::string report(50, 'r');
  ASSERT_EQ(load(file({{45, "Keine.\n"}, {136, format}, {144, history}, {145, report}})), 0);
  EXPECT_STREQ(get_message(45), "Keine.\n");
  // 136 takes 144 and 145 as its arguments: three texts from the file at once.
  const char* shownFormat = get_message(136);
  const char* first = get_message(144);
  const char* second = get_message(145);
  // EXPECT_EQ between a const char* and a std::string compares the contents.
  EXPECT_EQ(shownFormat, format);
  EXPECT_EQ(first, history);
  EXPECT_EQ(second, report);
  // An edit of a text read on demand is what later calls return.
  std::string* text = scan::message_for_edit(144);
  ASSERT_NE(text, nullptr);
  (*text)[0] = 'H';
  // Reading 145 in between checks that 144 keeps the edit and is not read from the file again.
  get_message(145);
  EXPECT_EQ(get_message(144), "H" + history.substr(1));
  // Numbers outside the table give no text to edit.
  EXPECT_EQ(scan::message_for_edit(724), nullptr);
}

TEST_F(MessageStore, OnDemandFallsBackToBuiltInTextsWhenTheFileIsGone) {
  // The 100-byte text is left to on-demand reading; once the file is gone, the built-in text is
  // what comes back.
  scan::set_message_pool_limit(60);  // the file name, not the text
  ASSERT_EQ(load(file({{45, std::string(100, 'k')}})), 0);
  std::remove(path_.c_str());
  EXPECT_STREQ(get_message(45), kNo);
}

TEST_F(MessageStore, NoRoomEvenForTheFileNameKeepsBuiltInTexts) {
  // With no room even for the file name, loading fails with -1 and the built-in texts stay.
  scan::set_message_pool_limit(0);
  EXPECT_EQ(load(file({{45, "Keine.\n"}})), -1);
  EXPECT_STREQ(get_message(45), kNo);
}

TEST(MessageConversions, SameArgumentsInTheSameOrder) {
  struct Case {
    const char* builtin;
    const char* text;
    bool same;
  };
  // Width, precision and flags may differ (%5ld against %ld, %4.2f against %f) and %% is not a
  // conversion; the conversion letters, length modifiers, * arguments and their count must match,
  // so %.*s against %s fails because * takes an extra argument, and a lone % at the end never
  // matches.
  const Case cases[] = {
      {"Disk %c: contains %ld directories and %ld files.\n", "%c: %ld Verz., %ld Dateien.\n", true},
      {"Scanning %.*s%s%*s\r", "Suche %.*s%s%*s\r", true},
      {"Scanning %.*s%s%*s\r", "Suche %s%s%*s\r", false},
      {" %ld viruses found.\n", " %d Viren.\n", false},
      {" %ld viruses found.\n", " 100%% sicher: %5ld Viren.\n", true},
      {"%s", "%s %s", false},
      {"%s", "%n", false},
      {"No text", "Kein %", false},
      {"Time %4.2f", "Zeit %f", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scan::same_conversions(c.builtin, c.text), c.same) << c.builtin << " / " << c.text;
  }
}

}  // namespace
