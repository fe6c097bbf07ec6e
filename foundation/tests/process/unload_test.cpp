// A program we did not write loads one of our libraries, and with it the
// process's state, libkvprocess.so: the ending signals' handler takes only
// the signals still at their default action, and the library's unloading
// puts back every one it took that the program has not set since.
// Exit status 0: as promised; otherwise the step that failed.
#include <csignal>
#include <cstdio>
#include <dlfcn.h>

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

} // namespace

int main() {
    ::signal(SIGINT, SIG_IGN); // the program was started to ignore it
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
    if (Is(SIGTERM, SIG_DFL) || !Is(SIGINT, SIG_IGN))
        return Fail(4, "the handler took SIGINT, or not SIGTERM");
    ::signal(SIGUSR1, &ProgramsOwn); // set by the program since
    ::dlclose(library);
    if (!Is(SIGTERM, SIG_DFL))
        return Fail(5, "SIGTERM was not put back");
    if (!Is(SIGINT, SIG_IGN) || !Is(SIGUSR1, &ProgramsOwn))
        return Fail(6, "a signal the program set was changed");
    if (::dlopen(KV_PROCESS_PATH, RTLD_NOW | RTLD_NOLOAD) != nullptr)
        return Fail(7, "the library stayed loaded");
    std::puts("the signals are as the program had them");
    return 0;
}
