// Leak-checker suppressions for sanitizer builds: Qt's platform plugin keeps
// its screen objects past the application's end. A leak allocated by our own
// code still shows, with our frame on top of its stack.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\nleak:libqxcb.so\nleak:libQt5Gui.so\nleak:libQt5Core.so\n";
}
