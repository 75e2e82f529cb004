#pragma once
// FolderState<T>: the part of the shared state that belongs to one folder's screens, owned by
// App. App only names the type; the folder's state.h defines it, and it is made on first use by
// the folder's code (or a folder above), where the type is known. So a change in one folder's
// state rebuilds that folder and the folders above it, not the floor that every folder uses.
namespace app {

template <class T>
class FolderState {
 public:
  FolderState() = default;
  FolderState(const FolderState&) = delete;
  FolderState& operator=(const FolderState&) = delete;
  ~FolderState() {
    if (state_) destroy_(state_);
  }

  T* operator->() { return &get(); }
  const T* operator->() const { return &get(); }
  T& operator*() { return get(); }
  const T& operator*() const { return get(); }

 private:
  T& get() const {
    if (!state_) {
      state_ = new T();
      destroy_ = [](T* s) { delete s; };
    }
    return *state_;
  }

  // Made on first use, also through a const App: the start values are the same whenever that is.
  mutable T* state_ = nullptr;
  mutable void (*destroy_)(T*) = nullptr;
};

}  // namespace app
