// ThreadSanitizer's built-in settings, linked only into the programs of a
// ZELK_SANITIZE=thread build: the runtime asks for them at start-up, so a
// plain run of a program needs no TSAN_OPTIONS or suppression file.

extern "C" {

// A report fails the program (exit code 66 once it ends), so a test that
// races fails under ctest.
const char* __tsan_default_options() { return "exitcode=66:second_deadlock_stack=1"; }

// oneTBB comes uninstrumented from Debian: its scheduler hands a task to a
// worker and its result back through synchronisation the sanitizer cannot
// see. The program marks those hand-offs for the data it hands over itself
// (util/sanitizer.hpp), so a task's accesses to the program's data are
// ordered against the thread that handed it the work and never reach the
// report path. What stays unordered is the library's own bookkeeping: the
// task objects, the partitioner's state and the wait counters that its
// header code, compiled into the program, writes on one thread and reads or
// counts down on another (and frames on a waiting thread's stack that a
// worker counted down, later reused by the program). Each such report has
// the library's scheduler on the worker's stack and is matched by the
// library's module name, which the runtime knows for every frame without
// the symbolizer; a report once suppressed is not symbolized again. Calls
// the library makes to the runtime's interceptors are passed over without a
// report.
const char* __tsan_default_suppressions() {
  return "race:libtbb\n"
         "called_from_lib:libtbb.so.12\n";
}

}  // extern "C"
