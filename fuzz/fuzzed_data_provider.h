#pragma once
// The part of libFuzzer's FuzzedDataProvider the fuzz targets use, for builds
// without it (the corpus replay of the normal build). Every call takes the same
// bytes the libFuzzer class takes, so a kept input drives a target the same way
// in both builds: strings and byte runs from the front, integers from the back.

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

class FuzzedDataProvider {
public:
  FuzzedDataProvider(const uint8_t* data, size_t size) : data_(data), left_(size) {}
  FuzzedDataProvider(const FuzzedDataProvider&) = delete;
  FuzzedDataProvider& operator=(const FuzzedDataProvider&) = delete;

  size_t remaining_bytes() const { return left_; }

  // Up to count bytes from the front.
  template <typename T>
  std::vector<T> ConsumeBytes(size_t count) {
    static_assert(sizeof(T) == 1, "bytes only");
    count = std::min(count, left_);
    std::vector<T> out(count);
    if (count != 0) std::memcpy(out.data(), data_, count);
    advance(count);
    return out;
  }
  template <typename T>
  std::vector<T> ConsumeRemainingBytes() {
    return ConsumeBytes<T>(left_);
  }
  std::string ConsumeRemainingBytesAsString() {
    std::string out(reinterpret_cast<const char*>(data_), left_);
    advance(left_);
    return out;
  }

  // Up to maxLength characters from the front: "\\" stands for one backslash, a
  // backslash before any other byte ends the string (both bytes are taken).
  std::string ConsumeRandomLengthString(size_t maxLength) {
    std::string out;
    for (size_t i = 0; i < maxLength && left_ != 0; ++i) {
      char c = static_cast<char>(data_[0]);
      advance(1);
      if (c == '\\' && left_ != 0) {
        c = static_cast<char>(data_[0]);
        advance(1);
        if (c != '\\') break;
      }
      out += c;
    }
    return out;
  }

  // A value in [min, max] from as many bytes at the back as the range needs (the
  // last byte is the lowest), taken modulo the range's size; min when no byte is left.
  template <typename T>
  T ConsumeIntegralInRange(T min, T max) {
    static_assert(std::is_integral_v<T> && sizeof(T) <= sizeof(uint64_t), "integers up to 64 bits");
    if (min > max) std::abort();
    const uint64_t range = static_cast<uint64_t>(max) - static_cast<uint64_t>(min);
    uint64_t value = 0;
    for (size_t bits = 0; bits < sizeof(T) * CHAR_BIT && (range >> bits) != 0 && left_ != 0; bits += CHAR_BIT) {
      --left_;
      value = (value << CHAR_BIT) | data_[left_];
    }
    if (range != std::numeric_limits<uint64_t>::max()) value %= range + 1;
    return static_cast<T>(static_cast<uint64_t>(min) + value);
  }
  template <typename T>
  T ConsumeIntegral() {
    return ConsumeIntegralInRange(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
  }
  bool ConsumeBool() { return (ConsumeIntegral<uint8_t>() & 1) != 0; }

private:
  void advance(size_t count) {
    data_ += count;
    left_ -= count;
  }

  const uint8_t* data_;
  size_t left_;
};
