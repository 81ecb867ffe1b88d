// Preloaded (LD_PRELOAD) into a first start by the lifecycle tests: holds the loading of the window
// layer back by QV_TEST_WINDOW_LAYER_DELAY_MS, so that a test can look at a start in which only the
// frame layer runs. Every other loading passes straight through.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static long g_delay_ms;

__attribute__((constructor)) static void take_settings(void) {
    const char* delay = getenv("QV_TEST_WINDOW_LAYER_DELAY_MS");
    g_delay_ms = delay ? atol(delay) : 0;
    // The engine and WebKit's processes start without it.
    unsetenv("LD_PRELOAD");
}

void* dlopen(const char* file, int mode) {
    static void* (*real_dlopen)(const char*, int);
    if (!real_dlopen)
        real_dlopen = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
    static const char kLayer[] = "/libquorvane-shell.so";
    const size_t length = file ? strlen(file) : 0;
    if (g_delay_ms > 0 && length >= sizeof kLayer - 1 &&
        strcmp(file + length - (sizeof kLayer - 1), kLayer) == 0) {
        const struct timespec pause = {g_delay_ms / 1000, (g_delay_ms % 1000) * 1000000L};
        nanosleep(&pause, NULL);
    }
    return real_dlopen(file, mode);
}
