// The replaceable allocation functions as the static part of Microsoft's
// runtime has them (new_scalar.obj and its siblings): ucrtbase's heap, the
// new handler asked before std::bad_alloc. std::nothrow is libc++'s.
#include <new>

extern "C" {
// Plain forms of new take their block from malloc and their deletes give it back to free, while
// the forms with std::align_val_t pair _aligned_malloc with _aligned_free. The two scalar throwing
// forms hold the retry loop, and the array and nothrow forms end up in them, so a change to either
// loop reaches its whole family. The delete forms ignore any size, alignment or nothrow argument.
__declspec(dllimport) void* __cdecl malloc(size_t size);
__declspec(dllimport) void __cdecl free(void* block);
__declspec(dllimport) void* __cdecl _aligned_malloc(size_t size, size_t alignment);
__declspec(dllimport) void __cdecl _aligned_free(void* block);
__declspec(dllimport) int __cdecl _callnewh(size_t size);
}

void* __cdecl operator new(size_t size) {
  // Leaves only with a block or an exception: _callnewh returns nonzero after a new handler ran
  // and wants another try, zero when there is none or it gave up.
  for (;;) {
    // A request for 0 bytes becomes 1, so a null result means failure and nothing else.
    if (void* block = malloc(size != 0 ? size : 1)) return block;
    if (_callnewh(size) == 0) throw std::bad_alloc();
  }
}
void* __cdecl operator new(size_t size, std::align_val_t alignment) {
  for (;;) {
    if (void* block = _aligned_malloc(size != 0 ? size : 1, static_cast<size_t>(alignment))) return block;
    if (_callnewh(size) == 0) throw std::bad_alloc();
  }
}
void* __cdecl operator new[](size_t size) { return ::operator new(size); }
void* __cdecl operator new[](size_t size, std::align_val_t alignment) { return ::operator new(size, alignment); }

void* __cdecl operator new(size_t size, std::nothrow_t const&) noexcept {
  // An exception leaving a noexcept function would end the program, so whatever the loop or a new
  // handler throws becomes null here.
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* __cdecl operator new(size_t size, std::align_val_t alignment, std::nothrow_t const&) noexcept {
  try {
    return ::operator new(size, alignment);
  } catch (...) {
    return nullptr;
  }
}
void* __cdecl operator new[](size_t size, std::nothrow_t const& tag) noexcept { return ::operator new(size, tag); }
void* __cdecl operator new[](size_t size, std::align_val_t alignment, std::nothrow_t const& tag) noexcept {
  return ::operator new(size, alignment, tag);
}

void __cdecl operator delete(void* block) noexcept { free(block); }
void __cdecl operator delete[](void* block) noexcept { free(block); }
void __cdecl operator delete(void* block, size_t) noexcept { free(block); }
void __cdecl operator delete[](void* block, size_t) noexcept { free(block); }
void __cdecl operator delete(void* block, std::nothrow_t const&) noexcept { free(block); }
void __cdecl operator delete[](void* block, std::nothrow_t const&) noexcept { free(block); }

// _aligned_malloc returns an address inside a larger block, which free would not recognise.
void __cdecl operator delete(void* block, std::align_val_t) noexcept { _aligned_free(block); }
void __cdecl operator delete[](void* block, std::align_val_t) noexcept { _aligned_free(block); }
void __cdecl operator delete(void* block, size_t, std::align_val_t) noexcept { _aligned_free(block); }
void __cdecl operator delete[](void* block, size_t, std::align_val_t) noexcept { _aligned_free(block); }
void __cdecl operator delete(void* block, std::align_val_t, std::nothrow_t const&) noexcept { _aligned_free(block); }
void __cdecl operator delete[](void* block, std::align_val_t, std::nothrow_t const&) noexcept { _aligned_free(block); }
