// A library with thread-local data of its own, for the tests of the sanitized build's leak
// check: loaded with dlopen, each thread that reaches the data gets a dynamic TLS block.
extern "C" __attribute__((visibility("default"))) void *TlsProbeAddress() {
    static __thread void *sHeld;
    return &sHeld;
}
