// Stands in for the engine's runtime in launcher tests. It is laid out as engine/node and started with
// "server.js", which it reads from its working directory to learn what to do: "exit" ends at once;
// "term" notes a termination request in terminated.txt and ends; "child" starts a child of its own that
// waits, and "stubborn" does the same with both ignoring termination requests; anything else waits to
// be killed. First it writes a line to each of its standard output and error, then records what it was
// given (arguments, working directory, environment, open descriptors and where they lead) in record.txt
// beside server.js.

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
    std::ostringstream record;
    record << "pid=" << ::getpid() << "\n";
    record << "pgid=" << ::getpgrp() << "\n";
    for (int i = 0; i < argc; ++i)
        record << "argv=" << argv[i] << "\n";
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof(cwd)))
        record << "cwd=" << cwd << "\n";
    for (char** entry = environ; *entry; ++entry)
        record << "env=" << *entry << "\n";

    DIR* fds = ::opendir("/proc/self/fd");
    const int own = fds ? ::dirfd(fds) : -1;
    while (dirent* entry = fds ? ::readdir(fds) : nullptr) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own)
            continue;
        char target[PATH_MAX] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        (void)::readlink(link.c_str(), target, sizeof(target) - 1);
        record << "fd=" << entry->d_name << " " << target << "\n";
    }
    if (fds)
        ::closedir(fds);

    std::ifstream script("server.js");
    std::string mode;
    script >> mode;

    if (mode == "term") {
        std::signal(SIGTERM, [](int) {
            const int fd = ::open("terminated.txt", O_WRONLY | O_CREAT, 0600);
            ::close(fd);
            ::_exit(0);
        });
    }
    if (mode == "stubborn")
        std::signal(SIGTERM, SIG_IGN);
    if (mode == "child" || mode == "stubborn") {
        const pid_t child = ::fork();
        if (child == 0) {
            for (;;)
                ::pause();
        }
        record << "child=" << child << "\n";
    }

    // Output first: the record is the sign that the start is complete, and a test may stop the fake as
    // soon as it sees it.
    std::printf("fake engine output\n");
    std::fflush(stdout);
    std::fprintf(stderr, "fake engine error output\n");

    {
        std::ofstream out("record.txt.tmp");
        out << record.str();
    }
    std::rename("record.txt.tmp", "record.txt");

    if (mode == "exit")
        return 0;
    for (;;)
        ::pause();
}
