// Under LeakSanitizer: what the system's libraries keep until the process
// ends (font caches, the X connection, D-Bus, Qt's plugin and style
// singletons) is not ours to free. Our own objects are not suppressed.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libfreetype.so\n"
           "leak:libdbus-1.so\n"
           "leak:libxcb\n"
           "leak:libX11.so\n"
           "leak:libglib-2.0.so\n";
}
#endif
