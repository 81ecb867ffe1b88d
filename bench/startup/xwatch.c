// X11 helper for the startup benchmark: starts a program and reports, in milliseconds since it was
// exec'd, when its main window was mapped and when that window first showed content. Also sends a
// window the close request a window manager would send.
//
//   xwatch launch OUT_DIR -- PROGRAM [ARGS...]
//       Prints to stdout, one line each, as soon as known:
//         t0 <CLOCK_REALTIME of the exec, in ms since the epoch, with fractions>
//         pid <pid of the program>
//         map <ms> <window id>     the first top-level window of at least 200x200 that is mapped
//         paint <ms>               the first frame of that window whose middle is not one flat colour
//       The painted frame is saved as OUT_DIR/first-paint.ppm so a person can see what counted.
//       Then waits for the program to end and exits with its status.
//   xwatch show OUT_DIR WINDOW_ID signal PID SIGNAL
//   xwatch show OUT_DIR WINDOW_ID dbus NAME PATH INTERFACE METHOD
//       Asks a hidden window's program to show it again, by a signal or by a D-Bus call with (ii) 0 0
//       (the tray's Activate), and prints "map <ms>" and "paint <ms>" since the request was sent: the
//       window mapped again, and its first frame whose middle is not flat and differs from what the
//       screen showed there before (so that the desktop behind an unpainted window does not count).
//       The frame is saved as OUT_DIR/show-paint.ppm.
//   xwatch close WINDOW_ID
//       Sends WM_DELETE_WINDOW, as a window manager does when the user closes a window.
//   xwatch footprint PID...
//       Prints the kB of physical memory that the processes map, each page counted once however many
//       of them map it (needs root to read page frame numbers). Unlike summed PSS, this does not
//       depend on what else runs on the machine: a library page shared with an unrelated process
//       counts in full.
//
// "Content" means: the middle half of the window (both ways) holds more than one colour. A window
// that the toolkit has filled with its background, or a page that has only painted its background,
// counts as blank; the first text, image or gradient makes it count as painted. The middle is used so
// that a frame a program draws itself (title bar, borders) does not count as content.

#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <errno.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kMinSide = 200, kPollMs = 10, kTimeoutMs = 60000 };

static struct timespec g_t0;

static double ms_since_t0(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)(now.tv_sec - g_t0.tv_sec) * 1e3 + (double)(now.tv_nsec - g_t0.tv_nsec) / 1e6;
}

// Windows can vanish between an event and the request about them; such errors are expected here.
static int g_x_error;
static int ignore_x_errors(Display* display, XErrorEvent* event) {
    (void)display;
    g_x_error = event->error_code;
    return 0;
}

// The middle half of the window, as an image; NULL when the window is gone or not viewable.
typedef struct {
    XImage* image;
    XShmSegmentInfo shm;
    int use_shm;
    int w, h;
} Grabber;

static void grabber_free(Display* display, Grabber* g) {
    if (!g->image)
        return;
    if (g->use_shm) {
        XShmDetach(display, &g->shm);
        XDestroyImage(g->image);
        shmdt(g->shm.shmaddr);
    } else {
        XDestroyImage(g->image);
    }
    g->image = NULL;
}

static XImage* grab(Display* display, Window window, Grabber* g, int* x0, int* y0) {
    XWindowAttributes attributes;
    g_x_error = 0;
    if (!XGetWindowAttributes(display, window, &attributes) || g_x_error ||
        attributes.map_state != IsViewable)
        return NULL;
    const int w = attributes.width / 2, h = attributes.height / 2;
    *x0 = attributes.width / 4;
    *y0 = attributes.height / 4;
    if (w <= 0 || h <= 0)
        return NULL;
    if (g->use_shm) {
        if (!g->image || g->w != w || g->h != h) {
            grabber_free(display, g);
            g->image = XShmCreateImage(display, attributes.visual, (unsigned)attributes.depth, ZPixmap, NULL,
                                       &g->shm, (unsigned)w, (unsigned)h);
            if (!g->image)
                return NULL;
            g->shm.shmid =
                shmget(IPC_PRIVATE, (size_t)g->image->bytes_per_line * (size_t)h, IPC_CREAT | 0600);
            g->shm.shmaddr = g->image->data = shmat(g->shm.shmid, NULL, 0);
            g->shm.readOnly = False;
            XShmAttach(display, &g->shm);
            XSync(display, False);
            shmctl(g->shm.shmid, IPC_RMID, NULL);
            g->w = w;
            g->h = h;
        }
        g_x_error = 0;
        if (!XShmGetImage(display, window, g->image, *x0, *y0, AllPlanes) || g_x_error)
            return NULL;
        return g->image;
    }
    grabber_free(display, g);
    g_x_error = 0;
    g->image = XGetImage(display, window, *x0, *y0, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
    if (g_x_error)
        grabber_free(display, g);
    return g->image;
}

static int is_flat(XImage* image) {
    const unsigned long first = XGetPixel(image, 0, 0);
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x)
            if (XGetPixel(image, x, y) != first)
                return 0;
    return 1;
}

static void save_ppm(Display* display, Window window, const char* path) {
    XWindowAttributes attributes;
    g_x_error = 0;
    if (!XGetWindowAttributes(display, window, &attributes) || g_x_error)
        return;
    XImage* image = XGetImage(display, window, 0, 0, (unsigned)attributes.width, (unsigned)attributes.height,
                              AllPlanes, ZPixmap);
    if (!image || g_x_error)
        return;
    FILE* out = fopen(path, "wb");
    if (out) {
        fprintf(out, "P6\n%d %d\n255\n", image->width, image->height);
        for (int y = 0; y < image->height; ++y)
            for (int x = 0; x < image->width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                const unsigned char rgb[3] = {(unsigned char)((p & image->red_mask) >> 16),
                                              (unsigned char)((p & image->green_mask) >> 8),
                                              (unsigned char)(p & image->blue_mask)};
                fwrite(rgb, 1, 3, out);
            }
        fclose(out);
    }
    XDestroyImage(image);
}

// Waits for the next X event for at most timeout_ms; returns 1 when one is there.
static int next_event(Display* display, XEvent* event, int timeout_ms) {
    if (XPending(display)) {
        XNextEvent(display, event);
        return 1;
    }
    struct pollfd entry = {ConnectionNumber(display), POLLIN, 0};
    if (poll(&entry, 1, timeout_ms) > 0 && XPending(display)) {
        XNextEvent(display, event);
        return 1;
    }
    return 0;
}

static int launch(const char* out_dir, char** argv) {
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "xwatch: cannot open display\n");
        return 2;
    }
    XSetErrorHandler(ignore_x_errors);
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    int major, minor;
    Bool pixmaps;
    Grabber grabber = {0};
    grabber.use_shm = XShmQueryVersion(display, &major, &minor, &pixmaps) ? 1 : 0;

    struct timespec real;
    clock_gettime(CLOCK_REALTIME, &real);
    clock_gettime(CLOCK_MONOTONIC, &g_t0);
    const pid_t pid = fork();
    if (pid < 0) {
        perror("xwatch: fork");
        return 2;
    }
    if (pid == 0) {
        close(ConnectionNumber(display));
        execvp(argv[0], argv);
        fprintf(stderr, "xwatch: cannot run %s: %s\n", argv[0], strerror(errno));
        _exit(127);
    }
    printf("t0 %.3f\npid %d\n", (double)real.tv_sec * 1e3 + (double)real.tv_nsec / 1e6, (int)pid);
    fflush(stdout);

    Window window = 0;
    while (!window && ms_since_t0() < kTimeoutMs) {
        XEvent event;
        if (waitpid(pid, NULL, WNOHANG) == pid) {
            fprintf(stderr, "xwatch: the program ended before it showed a window\n");
            return 3;
        }
        if (!next_event(display, &event, 50) || event.type != MapNotify || event.xmap.override_redirect)
            continue;
        XWindowAttributes attributes;
        g_x_error = 0;
        if (!XGetWindowAttributes(display, event.xmap.window, &attributes) || g_x_error)
            continue;
        if (attributes.width < kMinSide || attributes.height < kMinSide)
            continue;
        window = event.xmap.window;
        printf("map %.1f 0x%lx\n", ms_since_t0(), (unsigned long)window);
        fflush(stdout);
    }
    if (!window) {
        fprintf(stderr, "xwatch: no window was mapped\n");
        return 3;
    }

    int painted = 0;
    while (!painted && ms_since_t0() < kTimeoutMs) {
        const double at = ms_since_t0();
        int x0, y0;
        XImage* image = grab(display, window, &grabber, &x0, &y0);
        if (image && !is_flat(image)) {
            painted = 1;
            // The frame was taken at `at`; the time spent comparing it does not count.
            printf("paint %.1f\n", at);
            fflush(stdout);
            break;
        }
        XEvent event;
        while (XPending(display))
            XNextEvent(display, &event);
        usleep(kPollMs * 1000);
    }
    grabber_free(display, &grabber);
    if (painted && out_dir && *out_dir) {
        char path[4096];
        snprintf(path, sizeof path, "%s/first-paint.ppm", out_dir);
        save_ppm(display, window, path);
    }
    XCloseDisplay(display);
    if (!painted)
        fprintf(stderr, "xwatch: the window never showed content\n");

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The middle half of the window's area, read from the root: what the screen shows there.
static XImage* grab_root_area(Display* display, Window window) {
    XWindowAttributes attributes;
    g_x_error = 0;
    if (!XGetWindowAttributes(display, window, &attributes) || g_x_error)
        return NULL;
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    XImage* image =
        XGetImage(display, DefaultRootWindow(display), x + attributes.width / 4, y + attributes.height / 4,
                  (unsigned)(attributes.width / 2), (unsigned)(attributes.height / 2), AllPlanes, ZPixmap);
    return g_x_error ? NULL : image;
}

static int same_image(XImage* a, XImage* b) {
    if (!a || !b || a->width != b->width || a->height != b->height)
        return 0;
    for (int y = 0; y < a->height; ++y)
        for (int x = 0; x < a->width; ++x)
            if (XGetPixel(a, x, y) != XGetPixel(b, x, y))
                return 0;
    return 1;
}

static int show_window(const char* out_dir, const char* id, int argc, char** argv) {
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "xwatch: cannot open display\n");
        return 2;
    }
    XSetErrorHandler(ignore_x_errors);
    const Window window = (Window)strtoul(id, NULL, 0);
    XSelectInput(display, window, StructureNotifyMask);
    XImage* behind = grab_root_area(display, window);
    int major, minor;
    Bool pixmaps;
    Grabber grabber = {0};
    grabber.use_shm = XShmQueryVersion(display, &major, &minor, &pixmaps) ? 1 : 0;
    GDBusConnection* bus = NULL;
    int is_dbus = argc == 5 && strcmp(argv[0], "dbus") == 0;
    if (is_dbus) {
        GError* error = NULL;
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
        if (!bus) {
            fprintf(stderr, "xwatch: no session bus: %s\n", error->message);
            return 2;
        }
    } else if (!(argc == 3 && strcmp(argv[0], "signal") == 0)) {
        fprintf(stderr, "xwatch: show wants signal PID SIGNAL or dbus NAME PATH INTERFACE METHOD\n");
        return 2;
    }
    XSync(display, False);
    clock_gettime(CLOCK_MONOTONIC, &g_t0);
    if (is_dbus) {
        GError* error = NULL;
        GVariant* reply =
            g_dbus_connection_call_sync(bus, argv[1], argv[2], argv[3], argv[4], g_variant_new("(ii)", 0, 0),
                                        NULL, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, NULL, &error);
        if (!reply) {
            fprintf(stderr, "xwatch: %s\n", error->message);
            return 3;
        }
        g_variant_unref(reply);
    } else if (kill((pid_t)atoi(argv[1]), atoi(argv[2])) != 0) {
        perror("xwatch: kill");
        return 3;
    }
    int mapped = 0, painted = 0;
    while (!painted && ms_since_t0() < kTimeoutMs) {
        XEvent event;
        while (XPending(display)) {
            XNextEvent(display, &event);
            if (!mapped && event.type == MapNotify && event.xmap.window == window) {
                mapped = 1;
                printf("map %.1f\n", ms_since_t0());
                fflush(stdout);
            }
        }
        if (mapped) {
            const double at = ms_since_t0();
            int x0, y0;
            XImage* image = grab(display, window, &grabber, &x0, &y0);
            if (image && !is_flat(image) && !same_image(image, behind)) {
                painted = 1;
                printf("paint %.1f\n", at);
                fflush(stdout);
                break;
            }
            usleep(kPollMs * 1000);
        } else {
            struct pollfd entry = {ConnectionNumber(display), POLLIN, 0};
            (void)poll(&entry, 1, kPollMs);
        }
    }
    grabber_free(display, &grabber);
    if (painted && out_dir && *out_dir) {
        char path[4096];
        snprintf(path, sizeof path, "%s/show-paint.ppm", out_dir);
        save_ppm(display, window, path);
    }
    if (behind)
        XDestroyImage(behind);
    XCloseDisplay(display);
    if (!painted)
        fprintf(stderr, "xwatch: the window was not shown with content\n");
    return painted ? 0 : 3;
}

static int close_window(const char* id) {
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "xwatch: cannot open display\n");
        return 2;
    }
    const Window window = (Window)strtoul(id, NULL, 0);
    XEvent event;
    memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}

static int compare_u64(const void* a, const void* b) {
    const uint64_t x = *(const uint64_t*)a, y = *(const uint64_t*)b;
    return x < y ? -1 : x > y;
}

// The page frame numbers of every present page of one process, appended to *frames.
static int collect_frames(pid_t pid, uint64_t** frames, size_t* count, size_t* capacity) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/smaps", (int)pid);
    FILE* smaps = fopen(path, "r");
    snprintf(path, sizeof path, "/proc/%d/pagemap", (int)pid);
    const int pagemap = open(path, O_RDONLY | O_CLOEXEC);
    if (!smaps || pagemap < 0) {
        if (smaps)
            fclose(smaps);
        if (pagemap >= 0)
            close(pagemap);
        return -1;
    }
    const long page = sysconf(_SC_PAGESIZE);
    char line[4096];
    unsigned long start = 0, end = 0;
    uint64_t entries[512];
    while (fgets(line, sizeof line, smaps)) {
        unsigned long a, b;
        unsigned long rss_kb;
        if (sscanf(line, "%lx-%lx ", &a, &b) == 2 && strchr(line, '-') < strchr(line, ' ')) {
            start = a;
            end = b;
            continue;
        }
        // Only ranges with resident pages are read: the web process reserves many GB it never touches.
        if (sscanf(line, "Rss: %lu kB", &rss_kb) != 1 || rss_kb == 0)
            continue;
        for (unsigned long address = start; address < end;) {
            const size_t pages = (end - address) / (unsigned long)page;
            const size_t batch = pages < 512 ? pages : 512;
            const off_t offset = (off_t)(address / (unsigned long)page) * 8;
            const ssize_t got = pread(pagemap, entries, batch * 8, offset);
            if (got <= 0)
                break;
            for (size_t i = 0; i < (size_t)got / 8; ++i) {
                const uint64_t entry = entries[i];
                const uint64_t frame = entry & ((1ULL << 55) - 1);
                if (!(entry >> 63) || frame == 0)
                    continue;
                if (*count == *capacity) {
                    *capacity = *capacity ? *capacity * 2 : 1 << 16;
                    *frames = realloc(*frames, *capacity * sizeof **frames);
                    if (!*frames) {
                        fprintf(stderr, "xwatch: out of memory\n");
                        exit(2);
                    }
                }
                (*frames)[(*count)++] = frame;
            }
            address += (unsigned long)(got / 8) * (unsigned long)page;
        }
    }
    fclose(smaps);
    close(pagemap);
    return 0;
}

static int footprint(int count, char** pids) {
    uint64_t* frames = NULL;
    size_t n = 0, capacity = 0;
    for (int i = 0; i < count; ++i)
        (void)collect_frames((pid_t)atoi(pids[i]), &frames, &n, &capacity);
    qsort(frames, n, sizeof *frames, compare_u64);
    size_t unique = 0;
    for (size_t i = 0; i < n; ++i)
        if (i == 0 || frames[i] != frames[i - 1])
            ++unique;
    if (n > 0 && unique == 0) {
        fprintf(stderr, "xwatch: page frame numbers are hidden (not root?)\n");
        return 2;
    }
    printf("%zu\n", unique * (size_t)(sysconf(_SC_PAGESIZE) / 1024));
    free(frames);
    return 0;
}

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    if (argc >= 5 && strcmp(argv[1], "launch") == 0 && strcmp(argv[3], "--") == 0)
        return launch(argv[2], argv + 4);
    if (argc >= 5 && strcmp(argv[1], "show") == 0)
        return show_window(argv[2], argv[3], argc - 4, argv + 4);
    if (argc == 3 && strcmp(argv[1], "close") == 0)
        return close_window(argv[2]);
    if (argc >= 3 && strcmp(argv[1], "footprint") == 0)
        return footprint(argc - 2, argv + 2);
    fprintf(
        stderr,
        "usage: xwatch launch OUT_DIR -- PROGRAM [ARGS...] | xwatch show OUT_DIR WINDOW_ID signal|dbus ... | "
        "xwatch close WINDOW_ID | "
        "xwatch footprint PID...\n");
    return 2;
}
