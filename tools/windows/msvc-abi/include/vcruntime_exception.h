// std::exception and the allocation exceptions as Microsoft's runtime defines
// them (vcruntime_exception.h, not in Wine): same layout and inline bodies, so
// that an exception thrown here and one thrown by MSVC-built code are the same
// object. The message is copied and freed by vcruntime140.dll.
#pragma once

#include <eh.h>
#include <stddef.h>

#pragma pack(push, 8)

extern "C" {
struct __std_exception_data {
  char const* _What;
  bool _DoFree;
};
__declspec(dllimport) void __cdecl __std_exception_copy(__std_exception_data const* from,
                                                       __std_exception_data* to);
__declspec(dllimport) void __cdecl __std_exception_destroy(__std_exception_data* data);
}

namespace std {

class exception {
 public:
  exception() noexcept : _Data() {}
  explicit exception(char const* const message) noexcept : _Data() {
    __std_exception_data const owned = {message, true};
    __std_exception_copy(&owned, &_Data);
  }
  // A literal, kept without a copy.
  exception(char const* const message, int) noexcept : _Data() { _Data._What = message; }
  exception(exception const& other) noexcept : _Data() { __std_exception_copy(&other._Data, &_Data); }
  exception& operator=(exception const& other) noexcept {
    if (this != &other) {
      __std_exception_destroy(&_Data);
      __std_exception_copy(&other._Data, &_Data);
    }
    return *this;
  }
  virtual ~exception() noexcept { __std_exception_destroy(&_Data); }
  virtual char const* what() const { return _Data._What != nullptr ? _Data._What : "Unknown exception"; }

 private:
  __std_exception_data _Data;
};

class bad_exception : public exception {
 public:
  bad_exception() noexcept : exception("bad exception", 1) {}
};

class bad_alloc : public exception {
 public:
  bad_alloc() noexcept : exception("bad allocation", 1) {}

 private:
  friend class bad_array_new_length;
  explicit bad_alloc(char const* const message) noexcept : exception(message, 1) {}
};

class bad_array_new_length : public bad_alloc {
 public:
  bad_array_new_length() noexcept : bad_alloc("bad array new length") {}
};

}  // namespace std

#pragma pack(pop)
