#pragma once
// A list whose copies share their items until one of them is written: a copy
// costs a reference count, not the items. The fitter, its snapshots and the
// fitted result all hold the same region outlines this way, so a result taken
// from the fitter is not a second graph beside the fitter's.
//
// Reads are those of a const std::vector. Writing goes through mutate(), which
// gives the writing copy its own items first when another copy still holds
// them, or through assigning a new list. Shared items are never written, so
// copies may be read on any number of threads at once.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "engine/core/broken_invariant.h"
#include "engine/core/shared_value.h"

namespace quillory {

template <class T>
class SharedList {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using const_iterator = typename std::vector<T>::const_iterator;
  using iterator = const_iterator;

  SharedList() = default;
  // Takes the items over as they are, spare capacity included.
  SharedList(std::vector<T> items)  // NOLINT(google-explicit-constructor): lists are assigned from vectors
      : items_(items.empty() ? nullptr : std::make_shared<std::vector<T>>(std::move(items))) {}
  SharedList(std::initializer_list<T> items) : SharedList(std::vector<T>(items)) {}

  const std::vector<T>& list() const { return items_ ? *items_ : empty_list(); }
  operator std::span<const T>() const { return list(); }  // NOLINT(google-explicit-constructor)

  std::size_t size() const { return items_ ? items_->size() : 0; }
  bool empty() const { return size() == 0; }
  const T& operator[](std::size_t index) const { return (*items_)[index]; }
  const T& at(std::size_t index) const { return checked_at(list(), index); }
  const T& front() const { return at(0); }
  const T& back() const { return at(size() - 1); }
  const T* data() const { return list().data(); }
  const_iterator begin() const { return list().begin(); }
  const_iterator end() const { return list().end(); }

  // The items for writing, this copy's own.
  std::vector<T>& mutate() {
    if (!items_) items_ = std::make_shared<std::vector<T>>();
    return own_shared(items_);
  }
  // Whether another copy reads these items too.
  bool shared() const { return items_ != nullptr && items_.use_count() > 1; }
  // Whether both copies read the very same items.
  bool shares_items_with(const SharedList& other) const { return items_ != nullptr && items_ == other.items_; }

  friend bool operator==(const SharedList& a, const SharedList& b) {
    return a.items_ == b.items_ || a.list() == b.list();
  }
  friend bool operator==(const SharedList& a, const std::vector<T>& b) { return a.list() == b; }

 private:
  static const std::vector<T>& empty_list() {
    static const std::vector<T> empty;
    return empty;
  }

  std::shared_ptr<std::vector<T>> items_;
};

}  // namespace quillory
