// Growable byte string holding the CSV rows of one log buffer (CP932 text; the rows themselves are
// ASCII). Appending copies into spare room, so a buffer of 20001 rows is not rebuilt per row.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace kestrine {

class StringBuilder {
 public:
  // An empty text changes nothing.
  void Append(std::string_view AppendString);
  // The text in use (mTextLength bytes). Valid until the next Append or AllClear.
  std::string_view Text() const { return {mText.get(), length_}; }
  // Number of bytes in use.
  int32_t mTextLength() const { return static_cast<int32_t>(length_); }
  // Empties the text and gives the store up.
  void AllClear();

  std::size_t capacity() const { return capacity_; }

 private:
  // Growth in fixed steps rather than doubling: two full 16-device bit-log buffers (about
  // 10.5 MB each) then never hold more than one step of spare room each.
  static constexpr std::size_t kGrowSize = 1500000;

  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  // realloc rather than a vector: a store of this size is mapped memory that the C library
  // can move to its larger place without copying or touching its pages again.
  std::unique_ptr<char, Free> mText;
  std::size_t length_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace kestrine
