/*
 * Tests for the sidecar's Classifier, which sorts one JSON-RPC body into a Kind and copies members
 * out as their exact source text, and for the member_text and last_member_text slicers. Every test
 * hands the classifier a view of only the body's bytes, while the string behind that view has at
 * least 64 more bytes of reserved capacity. The Classifier tests check the kind table, rejection
 * of input that is not JSON, verbatim member text, response outcomes and how much parser storage a
 * Classifier keeps between calls.
 */
#include <gtest/gtest.h>

#include <string>

#include "sidecar/json_slice.hpp"
#include "sidecar/message.hpp"

namespace qor::sidecar {
namespace {

// Returns the Message even when classify reports failure. The failure flag is written only when
// the caller passes somewhere to put it.
Message classify(const std::string& body, bool* parsed = nullptr) {
  Classifier classifier;
  std::string padded = body;
  // Only capacity grows here, not the size. The view below still spans exactly body.size() bytes,
  // so the reserved slack lies past the message's end.
  padded.reserve(body.size() + 64);
  Message m;
  const bool ok = classifier.classify(std::string_view(padded.data(), body.size()), m);
  if (parsed) *parsed = ok;
  return m;
}

// Ignores whether parsing succeeded and yields only the params text.
std::string classify_params(const std::string& body) { return classify(body).params; }

TEST(Classify, Kinds) {
  struct Case {
    const char* body;
    Kind kind;
  };
  // Read row by row: a string method without an id is a notification, and a string or number id
  // (even 1.5) with a string method is a request. A null or array id is invalid. A response needs
  // a non-negative integer id, so "3", 1.5 and -1 are invalid, but {"id":0} alone is a response.
  // In the last row an integer id with a result makes a response even though method is a number.
  const Case cases[] = {
      {R"({"method":"state.changed","params":{}})", Kind::notification},
      {R"({"method":"x"})", Kind::notification},
      {R"({"params":{}})", Kind::invalid},
      {R"({"method":7})", Kind::invalid},
      {R"([1,2])", Kind::invalid},
      {R"("text")", Kind::invalid},
      {R"({"id":1,"method":"identity.sign","params":{}})", Kind::request},
      {R"({"id":"a-1","method":"m"})", Kind::request},
      {R"({"id":1.5,"method":"m"})", Kind::request},
      {R"({"id":null,"method":"m"})", Kind::invalid},
      {R"({"id":[1],"method":"m"})", Kind::invalid},
      {R"({"id":3,"result":{}})", Kind::response},
      {R"({"id":0})", Kind::response},
      {R"({"id":"3","result":{}})", Kind::invalid},
      {R"({"id":1.5,"result":{}})", Kind::invalid},
      {R"({"id":-1,"result":{}})", Kind::invalid},
      {R"({"id":2,"method":5,"result":1})", Kind::response},
  };
  // Streams the body into the failure message so a failing row names itself.
  for (const auto& c : cases) EXPECT_EQ(classify(c.body).kind, c.kind) << c.body;
}

TEST(Classify, NotJsonIsNotAMessageAtAll) {
  bool parsed = true;
  // A truncated document, empty input and a raw 0xff byte inside a string each make classify
  // return false, rather than yielding an invalid Message.
  classify("{\"id\":", &parsed);
  EXPECT_FALSE(parsed);
  classify("", &parsed);
  EXPECT_FALSE(parsed);
  classify("{\"a\":\"\xff\"}", &parsed);
  EXPECT_FALSE(parsed) << "invalid UTF-8 is not JSON";
}

TEST(Classify, MembersTravelAsTheirExactText) {
  const Message n = classify(R"({"jsonrpc":"2.0","method":"state.changed","params": {"b": 1.50, "a":[1e2]} })");
  // The spacing and the number spellings 1.50 and 1e2 survive unchanged. Whitespace around the
  // value, before it and before the outer closing brace, is not part of the text.
  EXPECT_EQ(n.params, R"({"b": 1.50, "a":[1e2]})");
  // An absent params member reads as the text null, not as an empty string.
  EXPECT_EQ(classify(R"({"method":"m"})").params, "null");

  const Message r = classify(R"({"id":"x\"y","method":"panel.show"})");
  // The id keeps its quotes and escape as raw JSON, and at 68 a numeric id keeps the spelling
  // 1.0e0.
  EXPECT_EQ(r.id, R"("x\"y")");
  EXPECT_EQ(classify(R"({"id":1.0e0,"method":"m"})").id, "1.0e0");
}

TEST(Classify, ResponseOutcome) {
  struct Case {
    const char* body;
    bool failed;
    const char* text;
  };
  // A result is kept verbatim, and a missing result reads as null. Any error member marks failure,
  // even error:null beside a result. Only an error object with a string message passes that
  // message on, even an empty one. Otherwise the text is "vovi error".
  const Case cases[] = {
      {R"({"id":4,"result":{"ok":true}})", false, R"({"ok":true})"},
      {R"({"id":4})", false, "null"},
      {R"({"id":4,"error":{"code":1,"message":"no such task"}})", true, "no such task"},
      {R"({"id":4,"error":{"message":""}})", true, ""},
      {R"({"id":4,"error":{"message":3}})", true, "vovi error"},
      {R"({"id":4,"error":"bad"})", true, "vovi error"},
      {R"({"id":4,"error":null,"result":1})", true, "vovi error"},
  };
  for (const auto& c : cases) {
    const Message m = classify(c.body);
    EXPECT_EQ(m.kind, Kind::response) << c.body;
    // response_id is the id as an unsigned number, 4 in every row.
    EXPECT_EQ(m.response_id, 4u);
    EXPECT_EQ(m.failed, c.failed) << c.body;
    EXPECT_EQ(m.result, c.text) << c.body;
  }
}

// The parser grows for a document near the frame limit and gives that back
// at once; small messages keep its storage from one to the next.
TEST(Classify, ParserGivesBackWhatALargeDocumentGrewItTo) {
  // One Classifier serves every call, so held() shows storage kept from one message to the next.
  Classifier classifier;
  auto run = [&](const std::string& body) {
    std::string padded = body;
    padded.reserve(body.size() + 64);
    Message m;
    EXPECT_TRUE(classifier.classify(std::string_view(padded.data(), body.size()), m));
    return m;
  };
  run(R"({"jsonrpc":"2.0","method":"state.changed","params":{"a":1}})");
  const std::size_t small = classifier.held();
  EXPECT_GT(small, 0u);
  EXPECT_LE(small, Classifier::kKeepAtMost);
  const std::string large = R"({"jsonrpc":"2.0","method":"state.changed","params":{"padding":")" +
                            std::string(1'000'000, 'p') + R"("}})";
  const Message m = run(large);
  EXPECT_EQ(m.kind, Kind::notification);
  // The params text is {"padding":" (12 bytes), the million p's and "} (2 bytes), hence the extra
  // 14.
  EXPECT_EQ(m.params.size(), 1'000'000u + 14);
  EXPECT_LE(classifier.held(), Classifier::kKeepAtMost);
  run(R"({"jsonrpc":"2.0","method":"state.changed","params":{"a":2}})");
  // After the large document, the storage held for a small message returns to exactly what the
  // first small message left.
  EXPECT_EQ(classifier.held(), small);
}

TEST(JsonSlice, FindsTopLevelMembersOnly) {
  // A nested params member inside "a", and braces and quotes inside strings, must not be taken for
  // top-level structure.
  const std::string json = R"( { "a" : {"params": 1, "s": "}\"{"} , "params":[ "]" , {} ] ,"z":-1.5e3})";
  EXPECT_EQ(member_text(json, "params").value(), R"([ "]" , {} ])");
  EXPECT_EQ(member_text(json, "z").value(), "-1.5e3");
  EXPECT_EQ(member_text(json, "a").value(), R"({"params": 1, "s": "}\"{"})");
  EXPECT_FALSE(member_text(json, "s"));
  EXPECT_FALSE(member_text("[1]", "a"));
  // The escaped backslash means the second quote closes the string. The value is not cut at the
  // escaped backslash.
  EXPECT_EQ(member_text(R"({"k":"a\\"})", "k").value(), R"("a\\")");
}

TEST(JsonSlice, LastMemberRunsToTheClosingBrace) {
  // The value runs to the object's own closing brace, skipping the "}" inside a string and the
  // trailing whitespace.
  EXPECT_EQ(last_member_text(R"({"method":"m","params": {"a":[1,"}"]} } )", "params").value(), R"({"a":[1,"}"]})");
  EXPECT_EQ(last_member_text(R"({"params":7})", "params").value(), "7");
  EXPECT_FALSE(last_member_text(R"({"method":"m"})", "params"));
  // Repeated names are not last-and-only: the general walk answers.
  EXPECT_EQ(classify_params(R"({"method":"m","params":{"first":1},"params":{"second":2}})"), R"({"first":1})");
  EXPECT_EQ(classify_params(R"({"params":{"a":1},"method":"state.changed"})"), R"({"a":1})");
}

}  // namespace
}  // namespace qor::sidecar
