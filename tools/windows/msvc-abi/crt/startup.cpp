// The part of Microsoft's static runtime (msvcrt.lib) that every module
// carries and Wine's DLLs do not: the tables of the module's initialisers,
// its atexit list, the TLS directory, the /GS cookie, _fltused and the root
// of its type-name cache. The entry points (exe_entry.cpp, dll_entry.cpp)
// run the tables through ucrtbase.
#include "Startup.h"

extern "C" {

// The linker looks for it in every module that uses floating point.
int _fltused = 0x9875;

// Names typeid(...).name() made for this module, freed when it goes.
struct __type_info_node {
  __declspec(align(16)) unsigned __int64 header[2];
};
__type_info_node __type_info_root_node;

// The compiler puts a module's initialisers between these markers, in
// sections the linker sorts by name: .CRT$XI* return a status (C), .CRT$XC*
// do not (C++ constructors).
#pragma section(".CRT$XIA", long, read)
#pragma section(".CRT$XIZ", long, read)
#pragma section(".CRT$XCA", long, read)
#pragma section(".CRT$XCZ", long, read)
__declspec(allocate(".CRT$XIA")) kavren_crt_status_function __xi_a[] = {nullptr};
__declspec(allocate(".CRT$XIZ")) kavren_crt_status_function __xi_z[] = {nullptr};
__declspec(allocate(".CRT$XCA")) kavren_crt_function __xc_a[] = {nullptr};
__declspec(allocate(".CRT$XCZ")) kavren_crt_function __xc_z[] = {nullptr};
#pragma comment(linker, "/merge:.CRT=.rdata")

struct kavren_onexit_table {
  kavren_crt_function* first;
  kavren_crt_function* last;
  kavren_crt_function* end;
};
__declspec(dllimport) int __cdecl _initialize_onexit_table(kavren_onexit_table*);
__declspec(dllimport) int __cdecl _register_onexit_function(kavren_onexit_table*, kavren_crt_status_function);
__declspec(dllimport) int __cdecl _execute_onexit_table(kavren_onexit_table*);
__declspec(dllimport) void __cdecl _initterm(kavren_crt_function*, kavren_crt_function*);
__declspec(dllimport) int __cdecl _initterm_e(kavren_crt_status_function*, kavren_crt_status_function*);
__declspec(dllimport) void __cdecl __std_type_info_destroy_list(__type_info_node*);

// Static destructors and atexit functions of this module, run in reverse
// when it ends: at exit for a program, when it is unloaded for a DLL.
static kavren_onexit_table module_exit_table;

int __cdecl atexit(kavren_crt_function function) {
  return _register_onexit_function(&module_exit_table, reinterpret_cast<kavren_crt_status_function>(function));
}

// A fixed cookie: this runtime is for tests, not for guarding a host.
unsigned __int64 __security_cookie = 0x00002B992DDFA232ull;
void __cdecl __security_check_cookie(unsigned __int64 cookie) {
  if (cookie != __security_cookie) __fastfail(2);  // FAST_FAIL_STACK_COOKIE_CHECK_FAILURE
}

// The TLS directory the loader reads (tlssup.obj): __declspec(thread) data
// lies between .tls and .tls$ZZZ, TLS callbacks (Boost.Thread's among them)
// between .CRT$XLA and .CRT$XLZ.
#pragma section(".tls", long, read, write)
#pragma section(".tls$ZZZ", long, read, write)
#pragma section(".CRT$XLA", long, read)
#pragma section(".CRT$XLZ", long, read)
unsigned long _tls_index = 0;
__declspec(allocate(".tls")) char _tls_start = 0;
__declspec(allocate(".tls$ZZZ")) char _tls_end = 0;
typedef void(__stdcall* kavren_tls_callback)(void*, unsigned long, void*);
__declspec(allocate(".CRT$XLA")) kavren_tls_callback __xl_a = nullptr;
__declspec(allocate(".CRT$XLZ")) kavren_tls_callback __xl_z = nullptr;
struct kavren_tls_directory {  // IMAGE_TLS_DIRECTORY64
  unsigned __int64 startOfRawData, endOfRawData, addressOfIndex, addressOfCallbacks;
  unsigned long sizeOfZeroFill, characteristics;
};
extern const kavren_tls_directory _tls_used = {reinterpret_cast<unsigned __int64>(&_tls_start),
                                               reinterpret_cast<unsigned __int64>(&_tls_end),
                                               reinterpret_cast<unsigned __int64>(&_tls_index),
                                               reinterpret_cast<unsigned __int64>(&__xl_a + 1),
                                               0,
                                               0};

bool kavren_crt_initialize() {
  if (_initialize_onexit_table(&module_exit_table) != 0) return false;
  if (_initterm_e(__xi_a, __xi_z) != 0) return false;
  _initterm(__xc_a, __xc_z);
  return true;
}

// The terminator tables (.CRT$XP*, .CRT$XT*) are not run: the only entry
// there is Boost.Thread's, which frees the main thread's TSS at exit.
void kavren_crt_terminate() {
  _execute_onexit_table(&module_exit_table);
  __std_type_info_destroy_list(&__type_info_root_node);
}

}  // extern "C"
