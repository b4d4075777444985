// Reader throughput: the frame reader and classifier fed from a real pipe,
// next to a plain pipe read of the same bytes and the JSON parsers alone on
// the same bodies, all in one run.
//
//   reader_bench [--write DIR]   also writes the generated frame files to DIR
//   reader_bench --frames FILE   measures a given frames file instead

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "sidecar/framing.hpp"
#include "sidecar/message.hpp"
#include "stream.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Runs `consume` on the read end of a pipe that a child process fills with
// `bytes`; gives the seconds from the first read to the end of the stream.
double through_pipe(const std::string& bytes, const std::function<void(const char*, std::size_t)>& consume) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    // The child keeps only the write end; when it exits, that end closes, the parent's read
    // returns zero and its loop ends.
    close(fds[0]);
    std::size_t off = 0;
    while (off < bytes.size()) {
      // At most 64 KiB goes in each write; a short write resumes at off, and a failed or
      // zero-length write ends the child with status 1.
      const ssize_t n = write(fds[1], bytes.data() + off, std::min<std::size_t>(bytes.size() - off, 1 << 16));
      if (n <= 0) _exit(1);
      off += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  // The parent closes its copy of the write end too; otherwise read would never see the end of the
  // stream and would block after the child exits.
  close(fds[1]);
  std::vector<char> buf(256 * 1024);
  // The clock starts before the first read, so the wait for the child's first write is counted but
  // the fork is not.
  const auto start = Clock::now();
  for (;;) {
    const ssize_t n = read(fds[0], buf.data(), buf.size());
    // Zero marks the end of the stream; a read error also stops the loop, and the time so far is
    // still returned.
    if (n <= 0) break;
    consume(buf.data(), static_cast<std::size_t>(n));
  }
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return secs;
}

// The shortest of `runs` timings, so a run slowed by other work on the machine is dropped; zero
// runs give 1e30.
double best_of(int runs, const std::function<double()>& f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) best = std::min(best, f());
  return best;
}

void report(const char* variant, const char* what, double bytes, double messages, double secs) {
  // Both rates divide by the same seconds: 64e6 bytes in 0.5 s reads as 128.0 MB/s, in decimal
  // megabytes.
  const double mbps = bytes / secs / 1e6, msgps = messages / secs;
  std::printf("%-14s %-26s %9.1f MB/s %12.0f msg/s\n", variant, what, mbps, msgps);
  std::printf("{\"bench\":\"reader\",\"variant\":\"%s/%s\",\"MBps\":%.1f,\"msgps\":%.0f}\n", variant, what, mbps, msgps);
}

void measure(const char* name, const qor::bench::Stream& s) {
  const double bytes = static_cast<double>(s.frames.size());
  const double messages = static_cast<double>(s.bodies.size());

  // The floor: the same bytes through the same pipe, with nothing done with them.
  const double pipe_only = best_of(3, [&] { return through_pipe(s.frames, [](const char*, std::size_t) {}); });
  report(name, "pipe read alone", bytes, messages, pipe_only);

  std::size_t seen = 0;
  const double reader = best_of(3, [&] {
    qor::sidecar::FrameReader frames;
    qor::sidecar::Classifier classifier;
    qor::sidecar::Message message;
    std::vector<qor::sidecar::Message> batch;
    // seen is reset inside each run, so after best_of it holds only the last run's count, which is
    // checked below.
    seen = 0;
    return through_pipe(s.frames, [&](const char* data, std::size_t n) {
      frames.feed(std::string_view(data, n), [&](std::string_view body) {
        // Only bodies the classifier accepts are moved into the batch; message is then refilled by
        // the next classify.
        if (classifier.classify(body, message)) batch.push_back(std::move(message));
      });
      // The batch is counted and cleared after each chunk, so it never holds more than one chunk's
      // messages.
      seen += batch.size();
      batch.clear();
    });
  });
  // A short count is only reported; the throughput line is printed either way.
  if (seen != s.bodies.size()) std::fprintf(stderr, "reader saw %zu of %zu messages\n", seen, s.bodies.size());
  report(name, "reader+classifier", bytes, messages, reader);

  // The same without the pipe: what the reader itself can take.
  const double in_memory = best_of(3, [&] {
    qor::sidecar::FrameReader frames;
    qor::sidecar::Classifier classifier;
    qor::sidecar::Message message;
    std::vector<qor::sidecar::Message> batch;
    const auto start = Clock::now();
    // The same 256 KiB chunks as the pipe reads, so frames still straddle chunk edges; substr
    // shortens the last chunk.
    for (std::size_t off = 0; off < s.frames.size(); off += 256 * 1024) {
      frames.feed(std::string_view(s.frames).substr(off, 256 * 1024), [&](std::string_view body) {
        if (classifier.classify(body, message)) batch.push_back(std::move(message));
      });
      batch.clear();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  });
  report(name, "reader+classifier, memory", bytes, messages, in_memory);

  // The padded copies are made before timing, so copying is left out of the parse figure; any
  // parse error aborts.
  std::vector<simdjson::padded_string> padded;
  for (const auto& b : s.bodies) padded.emplace_back(b);
  const double sj = best_of(3, [&] {
    simdjson::dom::parser parser;
    const auto start = Clock::now();
    for (const auto& p : padded) {
      simdjson::dom::element e;
      if (parser.parse(p).get(e)) std::abort();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  });
  report(name, "simdjson parse alone", bytes, messages, sj);

  // A single run, not the best of three, so this figure keeps whatever slowed that one run.
  const double nl = best_of(1, [&] {
    const auto start = Clock::now();
    for (const auto& b : s.bodies) {
      auto v = nlohmann::json::parse(b);
      if (v.is_null()) std::abort();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  });
  report(name, "nlohmann parse alone", bytes, messages, nl);
}

}  // namespace

int main(int argc, char** argv) {
  std::string write_dir, frames_file;
  // Each flag takes the next argument as its value; a flag in last place is ignored, and a later
  // repeat wins.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--write") == 0) write_dir = argv[i + 1];
    if (std::strcmp(argv[i], "--frames") == 0) frames_file = argv[i + 1];
  }
  if (!frames_file.empty()) {
    std::ifstream in(frames_file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    qor::bench::Stream s;
    s.frames = ss.str();
    qor::sidecar::FrameReader frames;
    // A given file has no body list, so one pass of the same FrameReader over the whole file
    // builds it.
    frames.feed(s.frames, [&](std::string_view b) { s.bodies.emplace_back(b); });
    measure("given", s);
    return 0;
  }
  const auto state = qor::bench::state_stream(64 << 20);
  const auto small = qor::bench::small_stream(16 << 20);
  if (!write_dir.empty()) {
    // The files hold the raw frame bytes, written before measuring, so they can be fed back with
    // --frames.
    std::ofstream(write_dir + "/state.frames", std::ios::binary) << state.frames;
    std::ofstream(write_dir + "/small.frames", std::ios::binary) << small.frames;
  }
  measure("state-stream", state);
  measure("small-stream", small);
}
