/*
 * Tests the sidecar framing code. FrameReader takes byte chunks and calls back once for each
 * complete Content-Length body. parse_content_length reads a header block, and encode_frame builds
 * outgoing frames. frame() builds a well-formed frame, and feed_all collects the bodies from a
 * list of chunks in order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sidecar/framing.hpp"

namespace qor::sidecar {
namespace {

// Example: frame("{}") is `Content-Length: 2`, a blank line, then `{}`.
std::string frame(std::string_view body) { return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body); }

std::vector<std::string> feed_all(FrameReader& reader, const std::vector<std::string>& chunks) {
  std::vector<std::string> bodies;
  for (const auto& c : chunks) reader.feed(c, [&](std::string_view b) { bodies.emplace_back(b); });
  return bodies;
}

// The callback fires only once the final byte arrives, and afterwards nothing stays buffered.
TEST(Framing, OneBytePerChunkGivesTheBodyOnceWhenItsLastByteArrives) {
  const std::string f = frame(R"({"a":1})");
  FrameReader reader;
  std::vector<std::string> bodies;
  for (std::size_t i = 0; i < f.size(); ++i) {
    reader.feed(f.substr(i, 1), [&](std::string_view b) { bodies.emplace_back(b); });
    EXPECT_EQ(bodies.size(), i + 1 == f.size() ? 1u : 0u) << "after byte " << i;
  }
  EXPECT_EQ(bodies, std::vector<std::string>{R"({"a":1})"});
  EXPECT_EQ(reader.buffered(), 0u);
}

TEST(Framing, SeveralFramesInOneChunkComeInOrder) {
  FrameReader reader;
  auto bodies = feed_all(reader, {frame("1") + frame("[2]") + frame("\"three\"")});
  EXPECT_EQ(bodies, (std::vector<std::string>{"1", "[2]", "\"three\""}));
}

// The name ignores case, spaces around the value and a leading + are allowed, and a lone sign, a
// minus or trailing junk fail. The value must fit in 64 bits: 2^64 fails and 2^64-1 passes. Of two
// length headers, a bad first one gives way to a valid later one.
TEST(Framing, HeaderVariants) {
  struct Case {
    const char* header;
    bool found;
    std::uint64_t length;
  };
  const Case cases[] = {
      {"Content-Length: 12", true, 12},
      {"content-length:   12  ", true, 12},
      {"CONTENT-LENGTH:+12", true, 12},
      {"Content-Type: application/json\r\nContent-Length: 5", true, 5},
      {"Content-Length: 12x", false, 0},
      {"Content-Length: +", false, 0},
      {"Content-Length: -1", false, 0},
      {"Content-Length: 18446744073709551616", false, 0},
      {"Content-Length: 18446744073709551615", true, 18446744073709551615ull},
      {"Content-Length: 7x\r\nContent-Length: 3", true, 3},
      {"Content-Length 12", false, 0},
      {"X-Length: 12", false, 0},
  };
  for (const auto& c : cases) {
    const HeaderLength h = parse_content_length(c.header);
    EXPECT_EQ(h.found, c.found) << c.header;
    EXPECT_EQ(h.length, c.length) << c.header;
  }
}

// The frame with the bad header yields no body, and parsing resumes at the next header.
TEST(Framing, BadLengthHeaderIsDroppedAndTheNextFrameParses) {
  FrameReader reader;
  auto bodies = feed_all(reader, {"Content-Length: 3x\r\n\r\n" + frame("{}")});
  EXPECT_EQ(bodies, std::vector<std::string>{"{}"});
}

TEST(Framing, ZeroLengthGivesAnEmptyBody) {
  FrameReader reader;
  auto bodies = feed_all(reader, {"Content-Length: 0\r\n\r\n"});
  EXPECT_EQ(bodies, std::vector<std::string>{""});
}

// A length over the limit makes the reader skip all 2,000,000 bytes: 1,999,990 come in one chunk
// and the last 10 at the start of the next, and the frame after them still parses.
TEST(Framing, OversizeBodyIsCountedOffEvenWhenItArrivesWithTheNextFrame) {
  FrameReader reader;
  std::vector<std::string> bodies;
  auto on = [&](std::string_view b) { bodies.emplace_back(b); };
  reader.feed("Content-Length: 2000000\r\n\r\n", on);
  EXPECT_EQ(reader.skip_count(), 2'000'000u);
  const std::string filler(1'999'990, 'x');
  reader.feed(filler, on);
  EXPECT_EQ(reader.buffered(), 0u) << "an oversize body is never buffered";
  reader.feed(std::string(10, 'y') + frame("[1]"), on);
  EXPECT_EQ(bodies, std::vector<std::string>{"[1]"});
  EXPECT_EQ(reader.skip_count(), 0u);
}

// 1024 bytes with no header end are kept, but 1025 empty the buffer, after which a new frame
// parses normally.
TEST(Framing, UnterminatedHeaderKeptUpTo1024Bytes) {
  FrameReader kept;
  feed_all(kept, {std::string(1024, 'h')});
  EXPECT_EQ(kept.buffered(), 1024u);

  FrameReader emptied;
  feed_all(emptied, {std::string(1025, 'h')});
  EXPECT_EQ(emptied.buffered(), 0u);
  auto bodies = feed_all(emptied, {frame("true")});
  EXPECT_EQ(bodies, std::vector<std::string>{"true"});
}

// The first chunk is 3000 of the frame's 5025 bytes and is kept whole; the rest completes a
// 5001-byte body.
TEST(Framing, PartialFrameStaysUntilComplete) {
  FrameReader reader;
  const std::string f = frame(std::string(5000, ' ') + "1");
  auto bodies = feed_all(reader, {f.substr(0, 3000)});
  EXPECT_TRUE(bodies.empty());
  EXPECT_EQ(reader.buffered(), 3000u);
  bodies = feed_all(reader, {f.substr(3000)});
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0].size(), 5001u);
}

// A document near the frame limit, in the chunks a pipe gives: its buffer
// goes back once the body is handed out, also when a secret was wiped from
// it; a frame still partial keeps what it needs.
TEST(Framing, BufferGrownForALargeFrameIsGivenBackOnceEmpty) {
  // kMaxBody - 2 bytes plus two quotes make exactly kMaxBody, which is what the callback's size
  // test counts.
  const std::string f = frame("\"" + std::string(kMaxBody - 2, 'x') + "\"");
  for (const bool wipe : {false, true}) {
    FrameReader reader;
    std::size_t bodies = 0;
    std::size_t held_while_partial = 0;
    // Fed in 64 KiB chunks, the sizes a pipe gives.
    for (std::size_t at = 0; at < f.size(); at += 64 * 1024) {
      reader.feed(std::string_view(f).substr(at, 64 * 1024), [&](std::string_view b) { bodies += b.size() == kMaxBody; });
      if (reader.buffered() > 0) held_while_partial = std::max(held_while_partial, reader.held());
    }
    if (wipe) reader.wipe_consumed();
    EXPECT_EQ(bodies, 1u);
    // While the frame was partial, the reader held at least kMaxBody less one chunk.
    EXPECT_GE(held_while_partial, kMaxBody - 64 * 1024);
    // Once the body is handed out, with or without wipe_consumed, held() is back to kKeepAtMost or
    // less.
    EXPECT_LE(reader.held(), FrameReader::kKeepAtMost) << (wipe ? "wiped" : "plain");
  }
}

TEST(Framing, OutgoingBodyLimitIsOneMebibyte) {
  const std::string exact(kMaxBody, 'a');
  auto ok = encode_frame(exact);
  ASSERT_TRUE(ok);
  // The header shows kMaxBody is 1048576 bytes; one byte more is refused.
  EXPECT_EQ(ok->substr(0, 25), "Content-Length: 1048576\r\n");
  auto too_large = encode_frame(exact + "a");
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), "frame too large");
}

}  // namespace
}  // namespace qor::sidecar
