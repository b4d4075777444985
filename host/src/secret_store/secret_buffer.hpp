#pragma once
// A heap buffer for key material and secret values: fixed capacity, moved but
// never copied, and overwritten with zeros before its memory is released.

#include <cstddef>
#include <memory>
#include <string_view>

namespace qor {

class SecretBuffer {
 public:
  SecretBuffer() = default;
  explicit SecretBuffer(std::size_t size);
  static SecretBuffer copy_of(std::string_view text);

  SecretBuffer(SecretBuffer&& other) noexcept;
  SecretBuffer& operator=(SecretBuffer&& other) noexcept;
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  ~SecretBuffer();

  unsigned char* data() { return data_.get(); }
  const unsigned char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  std::string_view view() const {
    return {reinterpret_cast<const char*>(data_.get()), size_};
  }

  // Shortens the visible part; the whole capacity is still wiped on release.
  void shrink_to(std::size_t size);

 private:
  void wipe();

  std::unique_ptr<unsigned char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace qor
