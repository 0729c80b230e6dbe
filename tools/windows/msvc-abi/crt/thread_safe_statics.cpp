// Thread-safe initialisation of function-local statics as the Microsoft ABI
// lowers it (thread_safe_statics.obj): a guard per static, 0 before, -1
// while one thread initialises it, else the epoch it was done in; a thread
// whose own epoch is older takes the lock to look. One lock and one
// condition for the whole module keep this simple; it is rarely contended.
extern "C" {

__declspec(dllimport) void __stdcall AcquireSRWLockExclusive(void** lock);
__declspec(dllimport) void __stdcall ReleaseSRWLockExclusive(void** lock);
__declspec(dllimport) int __stdcall SleepConditionVariableSRW(void** condition, void** lock, unsigned long milliseconds,
                                                              unsigned long flags);
__declspec(dllimport) void __stdcall WakeAllConditionVariable(void** condition);

constexpr int kUninitialised = 0;
constexpr int kBeingInitialised = -1;
constexpr unsigned long kInfinite = 0xFFFFFFFFul;

static void* guard_lock = nullptr;       // SRWLOCK_INIT
static void* guard_condition = nullptr;  // CONDITION_VARIABLE_INIT

int _Init_global_epoch = -2147483647 - 1;
__declspec(thread) int _Init_thread_epoch = -2147483647 - 1;

void __cdecl _Init_thread_header(int* guard) {
  AcquireSRWLockExclusive(&guard_lock);
  while (*guard == kBeingInitialised) SleepConditionVariableSRW(&guard_condition, &guard_lock, kInfinite, 0);
  if (*guard == kUninitialised) {
    *guard = kBeingInitialised;  // the caller initialises, then calls the footer
  } else {
    _Init_thread_epoch = _Init_global_epoch;
  }
  ReleaseSRWLockExclusive(&guard_lock);
}

void __cdecl _Init_thread_footer(int* guard) {
  AcquireSRWLockExclusive(&guard_lock);
  *guard = ++_Init_global_epoch;
  _Init_thread_epoch = _Init_global_epoch;
  ReleaseSRWLockExclusive(&guard_lock);
  WakeAllConditionVariable(&guard_condition);
}

// The initialiser threw: the next thread to come tries again.
void __cdecl _Init_thread_abort(int* guard) {
  AcquireSRWLockExclusive(&guard_lock);
  *guard = kUninitialised;
  ReleaseSRWLockExclusive(&guard_lock);
  WakeAllConditionVariable(&guard_condition);
}

}  // extern "C"
