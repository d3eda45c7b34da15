// ThreadSanitizer's built-in settings, linked only into the programs of a
// ZELK_SANITIZE=thread build: the runtime asks for them at start-up, so a
// plain run of a program needs no TSAN_OPTIONS or suppression file.

extern "C" {

// A report fails the program (exit code 66 once it ends), so a test that
// races fails under ctest.
const char* __tsan_default_options() { return "exitcode=66:second_deadlock_stack=1"; }

// oneTBB comes uninstrumented from Debian: its scheduler hands a task to a
// worker and its result back through synchronisation the sanitizer cannot
// see, so every access made inside a task looks unordered against the
// thread that spawned it. Reports with the library on a stack are that
// blindness, not a race the sanitizer can judge. They are matched by the
// library's module name, which the runtime knows for every frame without
// the symbolizer, rather than by function names of the task templates; a
// report once suppressed is not symbolized again. Calls the library makes
// to the runtime's interceptors are passed over without a report.
const char* __tsan_default_suppressions() {
  return "race:libtbb\n"
         "called_from_lib:libtbb.so.12\n";
}

}  // extern "C"
