// Qt is not built with ThreadSanitizer, so the hand-over of a queued call between threads
// (Qt's own futex-based locks) is invisible to it: the call's storage, made by the posting
// thread inside invokeMethod and freed by the main thread, looks like a race. Only reports
// with invokeMethod on one side are hidden (by its name, and by its mangled name where the
// symboliser cannot demangle it); the queued work itself is still checked.
// The sanitizer's runtime looks the function up by this reserved name.
extern "C" const char* __tsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
    return "race:QMetaObject::invokeMethod\n"
           "race:_ZN11QMetaObject12invokeMethod\n";
}
