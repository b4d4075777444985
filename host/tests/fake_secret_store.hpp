/*
 * An in-memory SecretStore. The protected do_read, do_write and do_remove overrides serve the base
 * interface from a map, while get and put let a test inspect or seed entries without counting.
 * Each override counts the call first, then fails if fail() set an error for that op and entry.
 * keep_instead makes writes report success while storing a replacement or nothing. One mutex
 * guards the maps and flags; the read delay and counters are atomics.
 */
#pragma once
// An in-memory credential store for the dispatcher and identity suites: it
// counts calls, can fail on demand and can misbehave the way a faulty
// store might.

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "secret_store/secret_store.hpp"

namespace qor::testing {

class FakeSecretStore : public secret_store::SecretStore {
 public:
  enum class Op { read, write, remove };

  // Test-side access: not counted in calls() and never affected by fail().
  std::optional<std::string> get(const std::string& entry) const {
    std::lock_guard l(m_);
    auto it = entries_.find(entry);
    return it == entries_.end() ? std::nullopt : std::optional(it->second);
  }
  void put(const std::string& entry, std::string value) {
    std::lock_guard l(m_);
    entries_[entry] = std::move(value);
  }
  // Every call of `op` on `entry` fails with `error` from now on.
  void fail(Op op, const std::string& entry, secret_store::StoreError error) {
    std::lock_guard l(m_);
    // A later fail() for the same op and entry replaces the earlier error.
    failures_[{op, entry}] = std::move(error);
  }
  // Writes are acknowledged but the store keeps this instead (nothing when
  // the write is dropped).
  void keep_instead(std::optional<std::string> value) {
    std::lock_guard l(m_);
    // Applies to every entry and to all writes from now on.
    keep_instead_ = true;
    replacement_ = std::move(value);
  }
  // Atomic, so a test may change it while another thread is reading.
  void slow_reads(std::chrono::milliseconds delay) { read_delay_ = delay; }

  int calls() const { return calls_; }
  int writes() const { return writes_; }

 protected:
  Result<std::optional<SecretBuffer>, secret_store::StoreError> do_read(std::string_view entry) override {
    // Counted before the failure check, so failed calls count too.
    ++calls_;
    // The sleep comes before the lock is taken, so a slow read doesn't hold up other calls.
    if (const auto d = read_delay_.load(); d.count()) std::this_thread::sleep_for(d);
    std::lock_guard l(m_);
    if (auto f = failure(Op::read, entry)) return fail_with(*f);
    auto it = entries_.find(std::string(entry));
    // A missing entry is an empty optional, not an error.
    if (it == entries_.end()) return std::optional<SecretBuffer>{};
    return std::optional<SecretBuffer>(SecretBuffer::copy_of(it->second));
  }
  Result<void, secret_store::StoreError> do_write(std::string_view entry, std::string_view value) override {
    ++calls_;
    ++writes_;
    std::lock_guard l(m_);
    if (auto f = failure(Op::write, entry)) return fail_with(*f);
    // With keep_instead set and no replacement, the write is dropped but still reported as done.
    if (!keep_instead_) {
      entries_[std::string(entry)] = std::string(value);
    } else if (replacement_) {
      entries_[std::string(entry)] = *replacement_;
    }
    return {};
  }
  Result<void, secret_store::StoreError> do_remove(std::string_view entry) override {
    ++calls_;
    std::lock_guard l(m_);
    if (auto f = failure(Op::remove, entry)) return fail_with(*f);
    // Removing an entry that isn't there still succeeds.
    entries_.erase(std::string(entry));
    return {};
  }

 private:
  // Every caller already holds m_.
  std::optional<secret_store::StoreError> failure(Op op, std::string_view entry) const {
    auto it = failures_.find({op, std::string(entry)});
    return it == failures_.end() ? std::nullopt : std::optional(it->second);
  }

  mutable std::mutex m_;
  std::map<std::string, std::string> entries_;
  std::map<std::pair<Op, std::string>, secret_store::StoreError> failures_;
  bool keep_instead_ = false;
  std::optional<std::string> replacement_;
  std::atomic<std::chrono::milliseconds> read_delay_{std::chrono::milliseconds(0)};
  std::atomic<int> calls_{0};
  std::atomic<int> writes_{0};
};

}  // namespace qor::testing
