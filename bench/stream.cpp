/*
 * Builds fixed, repeatable byte streams of JSON-RPC messages, each framed by a Content-Length
 * header, for the benches to parse. state_stream puts a large state document in every fourth
 * message and small messages in the rest, while small_stream has only small messages. Fixed seeds
 * mean the same total_bytes always gives the same bytes. Each Stream keeps the framed bytes joined
 * together and, in the same order, each bare body, so a reader's output can be checked against
 * bodies.
 */
#include "stream.hpp"

#include <cstdio>
#include <random>

#include <nlohmann/json.hpp>

namespace qor::bench {
namespace {

// Builds 36 characters plus the terminator, with the version nibble fixed at 4 and the variant
// nibble at 8.
std::string uuid(std::mt19937& rng) {
  char out[37];
  std::snprintf(out, sizeof out, "%08x-%04x-4%03x-8%03x-%04x%08x", rng(), rng() & 0xffff, rng() & 0xfff, rng() & 0xfff,
                rng() & 0xffff, rng());
  return out;
}

std::string words(std::mt19937& rng, std::size_t n) {
  static const char* w[] = {"upload", "the", "statement", "folder", "Documents", "tax", "récépissé", "qor", "step", "now"};
  std::string s;
  // Adds whole words until the text reaches n bytes, then cuts it to exactly n: for n = 8, "the
  // tax now" becomes "the tax ".
  while (s.size() < n) {
    if (!s.empty()) s += ' ';
    s += w[rng() % 10];
  }
  s.resize(n);
  // Never end inside a multi-byte character.
  while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0x80) != 0) s.pop_back();
  return s;
}

}  // namespace

std::string frame(const std::string& body) {
  // The header counts bytes, not characters, so bodies holding é are measured correctly.
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string state_document(std::size_t target_bytes, unsigned seed) {
  std::mt19937 rng(seed);
  using nlohmann::json;
  // Fixed members take about 11 KB; the rest goes into the free text.
  const std::size_t text = target_bytes > 12'000 ? (target_bytes - 11'000) / 90 : 8;
  json tasks = json::array(), pending = json::array(), activity = json::array();
  for (int i = 0; i < 20; ++i) {
    tasks.push_back({{"task",
                      {{"taskId", uuid(rng)}, {"kind", "find_files"}, {"title", words(rng, 40)}, {"status", "running"},
                       {"statusLine", words(rng, 60)}, {"currentStep", i}, {"maxSteps", 20}}},
                     {"executing", i % 2 == 0},
                     {"paused", false}});
    pending.push_back(
        {{"request",
          {{"confirmationId", uuid(rng)}, {"taskId", uuid(rng)}, {"class", "confirm"}, {"kind", "form_step"},
           {"title", words(rng, 60)}, {"primaryLabel", "Continue"}, {"secondaryLabel", "Not now"},
           {"intent", words(rng, 100)},
           {"preview",
            {{"kind", "form_step"},
             {"target", {{"origin", "https://jobs.example"}, {"url", "https://jobs.example/apply/1"}, {"pageTitle", "Apply"}}},
             {"fields", json::array({{{"label", "Name"}, {"value", words(rng, text)}, {"masked", false}, {"source", "profile"}},
                                     {{"label", "Letter"}, {"value", words(rng, text)}, {"masked", false}, {"source", "ai"}}})},
             {"note", words(rng, 30)}}},
           {"createdAt", 1'765'000'000'000 + i}, {"expiresAt", 1'765'000'600'000 + i}}},
         {"status", "pending"}});
  }
  for (int i = 0; i < 50; ++i) {
    activity.push_back({{"id", uuid(rng)}, {"seq", i + 1}, {"ts", 1'765'000'000'000 + i * 1000}, {"actor", "qor"},
                        {"type", "task.started"}, {"summary", words(rng, 80)},
                        {"prevHash", std::string(64, 'a')}, {"hash", std::string(64, 'b')}});
  }
  json doc = {{"pairing", {{"stage", "approved"}}}, {"relay", {{"state", "ready"}}}, {"paused", false},
              {"theme", "system"}, {"qorOrigin", "https://app.qor.test"}, {"tasks", tasks}, {"pending", pending},
              {"activity", activity}, {"appVersion", "1.1.5"}, {"settings", {{"roots", json::array()}, {"wizardDone", true}}},
              {"folders", json::array()}, {"sandbox", {{"available", false}}}, {"skillsAdvertised", json::array()},
              {"identity", {{"store", "keychain"}, {"ok", true}}}};
  // Sent as a state.changed notification with no id, compact and without whitespace.
  return json{{"jsonrpc", "2.0"}, {"method", "state.changed"}, {"params", doc}}.dump();
}

namespace {

std::string small_message(std::mt19937& rng, unsigned i) {
  // The three kinds of message rotate with i: a result with a path, an identity.sign request, and
  // an approval result.
  switch (i % 3) {
    case 0:
      return R"({"id":)" + std::to_string(i) + R"(,"jsonrpc":"2.0","result":{"path":"/home/user/qor/tasks/)" + uuid(rng) +
             R"("}})";
    case 1:
      return R"({"id":)" + std::to_string(i) + R"(,"jsonrpc":"2.0","method":"identity.sign","params":{"dataB64":")" +
             words(rng, 64) + R"("}})";
    default:
      return R"({"id":)" + std::to_string(i) + R"(,"jsonrpc":"2.0","result":{"ok":true,"taskId":")" + uuid(rng) +
             R"(","status":"approved"}})";
  }
}

}  // namespace

Stream state_stream(std::size_t total_bytes) {
  std::mt19937 rng(7);
  Stream s;
  unsigned i = 0;
  std::vector<std::string> docs;
  // Eight documents with seeds 0 to 7, aiming at 20,000 up to 59,900 bytes in steps of 5,700.
  for (unsigned k = 0; k < 8; ++k) docs.push_back(state_document(20'000 + k * 5'700, k));
  // The check comes before each frame is added, so the stream can overrun total_bytes by up to one
  // frame.
  while (s.frames.size() < total_bytes) {
    // Messages 0, 4, 8 and so on cycle through the documents, so message 32 reuses docs[0]; the
    // small ones in between keep their own number i as their id.
    std::string body = (i % 4 == 0) ? docs[(i / 4) % docs.size()] : small_message(rng, i);
    s.frames += frame(body);
    s.bodies.push_back(std::move(body));
    ++i;
  }
  return s;
}

Stream small_stream(std::size_t total_bytes) {
  std::mt19937 rng(11);
  Stream s;
  unsigned i = 0;
  while (s.frames.size() < total_bytes) {
    std::string body = small_message(rng, i++);
    s.frames += frame(body);
    s.bodies.push_back(std::move(body));
  }
  return s;
}

}  // namespace qor::bench
