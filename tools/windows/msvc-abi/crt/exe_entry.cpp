// The entry point of a console program (exe_main.obj): arguments from
// ucrtbase, the module's initialisers, main, and exit, which runs the
// module's atexit list wherever the program exits from.
#include "Startup.h"

extern "C" {

int main(int argc, char** argv);

__declspec(dllimport) void __cdecl _set_app_type(int type);
__declspec(dllimport) int __cdecl _configure_narrow_argv(int mode);
__declspec(dllimport) int __cdecl _initialize_narrow_environment(void);
__declspec(dllimport) int* __cdecl __p___argc(void);
__declspec(dllimport) char*** __cdecl __p___argv(void);
__declspec(dllimport) int __cdecl _crt_atexit(kavren_crt_function);
__declspec(dllimport) __declspec(noreturn) void __cdecl exit(int status);

static void __cdecl TerminateModule() { kavren_crt_terminate(); }

int mainCRTStartup() {
  _set_app_type(1);  // _crt_console_app
  if (_configure_narrow_argv(1) != 0 || _initialize_narrow_environment() != 0) exit(255);
  _crt_atexit(&TerminateModule);
  if (!kavren_crt_initialize()) exit(255);
  exit(main(*__p___argc(), *__p___argv()));
}

}  // extern "C"
