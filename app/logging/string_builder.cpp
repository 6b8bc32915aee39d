/*
 * Appends bytes to a single realloc-grown store, keeping length_ within capacity_, and frees the
 * store on clearing.
 */
#include "string_builder.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kestrine {

void StringBuilder::Append(std::string_view AppendString) {
  if (AppendString.empty()) return;
  const std::size_t needed = length_ + AppendString.size();
  if (needed > capacity_) {
    const std::size_t grown = std::max(needed, capacity_ + kGrowSize);
    char* store = static_cast<char*>(std::realloc(mText.get(), grown));
    // A failed realloc leaves the old block intact and mText still owns it, so the text survives
    // the throw.
    if (store == nullptr) throw std::bad_alloc();
    (void)mText.release();
    mText.reset(store);
    capacity_ = grown;
  }
  std::memcpy(mText.get() + length_, AppendString.data(), AppendString.size());
  length_ = needed;
}

void StringBuilder::AllClear() {
  mText.reset();
  length_ = 0;
  capacity_ = 0;
}

}  // namespace kestrine
