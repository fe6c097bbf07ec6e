// A program we did not write loads one of our libraries, and with it the
// process's state, libkvprocess.so: the ending signals' handler takes only
// the signals still at their default action, and the library's unloading
// puts back every one it took that the program has not set since.
// With the argument "exit", the library stays loaded to the process's end:
// the handler is still in place in the exit handlers registered before the
// library was loaded (as a sanitizer's leak check is), so that a signal
// then goes to it and its hooks, not to the default action.
// Exit status 0: as promised; otherwise the step that failed.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

namespace {

void ProgramsOwn(int) {}

bool Is(int signal, void (*handler)(int)) {
    struct sigaction now {};
    return ::sigaction(signal, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) &&
           now.sa_handler == handler;
}

int Fail(int step, const char* what) {
    std::fprintf(stderr, "FAIL %d: %s\n", step, what);
    return step;
}

bool IsTheLibrarysHandler(int signal) {
    struct sigaction now {};
    return ::sigaction(signal, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO);
}

void CheckAtTheEnd() {
    if (!IsTheLibrarysHandler(SIGTERM)) {
        Fail(9, "SIGTERM was put back while the process was ending");
        ::_exit(9);
    }
    std::puts("the handler stays to the process's end");
}

int KeptToTheEnd() {
    std::atexit(&CheckAtTheEnd);
    void* library = ::dlopen(KV_PROCESS_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return Fail(1, ::dlerror());
    auto install = reinterpret_cast<void (*)()>(
        ::dlsym(library, "_ZN8kvEnding26InstallEndingSignalHandlerEv"));
    if (install == nullptr)
        return Fail(3, "no InstallEndingSignalHandler");
    install();
    if (!IsTheLibrarysHandler(SIGTERM))
        return Fail(4, "the handler did not take SIGTERM");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "exit") == 0)
        return KeptToTheEnd();
    ::signal(SIGINT, SIG_IGN);      // the program was started to ignore it
    ::signal(SIGHUP, &ProgramsOwn); // and handles this one itself
    void* library = ::dlopen(KV_PROCESS_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return Fail(1, ::dlerror());
    if (!Is(SIGTERM, SIG_DFL))
        return Fail(2, "loading the library took SIGTERM");
    auto install = reinterpret_cast<void (*)()>(
        ::dlsym(library, "_ZN8kvEnding26InstallEndingSignalHandlerEv"));
    if (install == nullptr)
        return Fail(3, "no InstallEndingSignalHandler");
    install();
    if (Is(SIGTERM, SIG_DFL) || !Is(SIGINT, SIG_IGN) || !Is(SIGHUP, &ProgramsOwn))
        return Fail(4, "the handler took SIGINT or SIGHUP, or not SIGTERM");
    ::signal(SIGUSR1, &ProgramsOwn); // set by the program since
    ::dlclose(library);
    if (!Is(SIGTERM, SIG_DFL))
        return Fail(5, "SIGTERM was not put back");
    if (!Is(SIGINT, SIG_IGN) || !Is(SIGUSR1, &ProgramsOwn) || !Is(SIGHUP, &ProgramsOwn))
        return Fail(6, "a signal the program set was changed");
    if (::dlopen(KV_PROCESS_PATH, RTLD_NOW | RTLD_NOLOAD) != nullptr)
        return Fail(7, "the library stayed loaded");
    std::puts("the signals are as the program had them");
    return 0;
}
