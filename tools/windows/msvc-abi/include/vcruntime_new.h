// Microsoft's runtime declares the replaceable allocation functions and their
// tag types in vcruntime_new.h, which libc++'s <new> includes in its vcruntime
// configuration and Wine does not have. Declared as Microsoft's header does;
// the definitions are in crt/ (the static part of Microsoft's runtime).
#pragma once

#include <stddef.h>

namespace std {
struct nothrow_t {
  explicit nothrow_t() = default;
};
extern nothrow_t const nothrow;
enum class align_val_t : size_t {};
}  // namespace std

void* __cdecl operator new(size_t);
void* __cdecl operator new[](size_t);
void* __cdecl operator new(size_t, std::nothrow_t const&) noexcept;
void* __cdecl operator new[](size_t, std::nothrow_t const&) noexcept;
void* __cdecl operator new(size_t, std::align_val_t);
void* __cdecl operator new[](size_t, std::align_val_t);
void* __cdecl operator new(size_t, std::align_val_t, std::nothrow_t const&) noexcept;
void* __cdecl operator new[](size_t, std::align_val_t, std::nothrow_t const&) noexcept;

void __cdecl operator delete(void*) noexcept;
void __cdecl operator delete[](void*) noexcept;
void __cdecl operator delete(void*, size_t) noexcept;
void __cdecl operator delete[](void*, size_t) noexcept;
void __cdecl operator delete(void*, std::nothrow_t const&) noexcept;
void __cdecl operator delete[](void*, std::nothrow_t const&) noexcept;
void __cdecl operator delete(void*, std::align_val_t) noexcept;
void __cdecl operator delete[](void*, std::align_val_t) noexcept;
void __cdecl operator delete(void*, size_t, std::align_val_t) noexcept;
void __cdecl operator delete[](void*, size_t, std::align_val_t) noexcept;
void __cdecl operator delete(void*, std::align_val_t, std::nothrow_t const&) noexcept;
void __cdecl operator delete[](void*, std::align_val_t, std::nothrow_t const&) noexcept;

// Placement forms, inline; the guards are the ones other headers test.
#ifndef __PLACEMENT_NEW_INLINE
#define __PLACEMENT_NEW_INLINE
inline void* __cdecl operator new(size_t, void* where) noexcept { return where; }
inline void __cdecl operator delete(void*, void*) noexcept {}
#endif
#ifndef __PLACEMENT_VEC_NEW_INLINE
#define __PLACEMENT_VEC_NEW_INLINE
inline void* __cdecl operator new[](size_t, void* where) noexcept { return where; }
inline void __cdecl operator delete[](void*, void*) noexcept {}
#endif
