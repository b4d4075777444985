/*
 * Holds secret bytes on the heap and zeroes the whole allocation with sodium_memzero before
 * freeing it, both on destruction and when a move assignment replaces it. shrink_to lowers only
 * size_, so wipe still clears capacity_ bytes.
 */
#include "secret_store/secret_buffer.hpp"

#include <cstring>
#include <utility>

#include <sodium.h>

namespace qor {

SecretBuffer::SecretBuffer(std::size_t size)
    : data_(size ? std::make_unique<unsigned char[]>(size) : nullptr), size_(size), capacity_(size) {}

SecretBuffer SecretBuffer::copy_of(std::string_view text) {
  SecretBuffer b(text.size());
  // The copy is skipped for empty text, where data() is null.
  if (!text.empty()) std::memcpy(b.data(), text.data(), text.size());
  return b;
}

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : data_(std::move(other.data_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
  if (this != &other) {
    // Clears this buffer's old secret before taking over the other's bytes.
    wipe();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

SecretBuffer::~SecretBuffer() { wipe(); }

void SecretBuffer::shrink_to(std::size_t size) {
  if (size < size_) size_ = size;
}

void SecretBuffer::wipe() {
  if (data_) sodium_memzero(data_.get(), capacity_);
  data_.reset();
  size_ = capacity_ = 0;
}

}  // namespace qor
