// The process's one ending state, through the shipped objects loaded as the
// host loads them: the host's handler removes what the plug-in module was
// writing when the ending signal came, and what the writer of each module's
// own copy of the foundation holds; a module's writer that starts once the
// ending began makes nothing.
#include "foundation/KCFileWriter.h"
#include "foundation/KUEndingSignals.h"
#include "hosting/PluginInterface.h"
#include "registry/KVRegistry.h"
#include "sim/SimDaemon.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <link.h>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The writers' temporary files in `folder` and below (their names start
// with ".kw").
std::vector<fs::path> TemporaryFiles(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename().string().rfind(".kw", 0) == 0)
            found.push_back(it->path());
    return found;
}

// A host's process: the handler installed (by the host's own code, before
// this), the plug-in module loaded with dlopen, and instances made and
// deleted over and over; each deletion writes the module's settings hive.
// Says "ready" on `report` before the first, "first" once it is deleted
// (the hive is written with the first deletion; later ones find the
// settings as they are).
[[noreturn]] void RunPluginInstances(int report) {
    void* module = ::dlopen(DULM_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!module)
        ::_exit(2);
    SPluginEntryPoints kp;
    void** slots = reinterpret_cast<void**>(&kp);
    for (size_t i = 0; i < kPluginEntryPointCount; ++i)
        if (!(slots[i] = ::dlsym(module, kPluginEntryPointNames[i])))
            ::_exit(3);
    (void)!::write(report, "ready", 5);
    for (bool first = true;; first = false) {
        PluginInstance instance;
        instance.module = static_cast<KTNativeContainerType*>(module);
        if (kp.KP_CreateInstance(&instance) != 0 || kp.KP_DeleteInstance(&instance) != 0)
            ::_exit(4);
        if (first)
            (void)!::write(report, "first", 5);
    }
}

// A registry folder of its own for the settings hive (QUORL_REGISTRY_DIR),
// whose hive holds most of a megabyte: what else the hive holds is written
// back with each change, so that each write lasts long enough to be stopped
// in.
class LargeHive {
public:
    LargeHive() {
        const char* tmp = std::getenv("TMPDIR");
        std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvprocessXXXXXX";
        if (::mkdtemp(base.data()) == nullptr)
            return;
        folder = base;
        ::setenv("QUORL_REGISTRY_DIR", folder.c_str(), 1);
        KVHKEY key = nullptr;
        if (KVRegCreateKey(KV_HKEY_CURRENT_USER, "Software/Kept", &key) != KV_REG_SUCCESS)
            return;
        made = KVRegSetString(key, "Kept", std::string(400 << 10, 'k')) == KV_REG_SUCCESS;
        KVRegCloseKey(key);
    }
    ~LargeHive() {
        ::unsetenv("QUORL_REGISTRY_DIR");
        if (!folder.empty())
            fs::remove_all(folder);
    }

    fs::path folder;
    bool made = false;
};

// The folder of the plug-in module: the libraries it loads sit beside it,
// as the host finds them.
std::string ModuleFolder() {
    return fs::path(DULM_MODULE_PATH).parent_path().string();
}

// The address, in the loaded object `handle`, of the function whose mangled
// name holds `part`: found in the object's own symbol table, hidden symbols
// included, so that what is called is that object's own copy of the code
// (each module links the foundation statically). Null, with `why` said,
// when there is none.
void* OwnFunction(void* handle, const char* part, std::string& why) {
    link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) {
        why = "no link map";
        return nullptr;
    }
    // Mapped, not read: a module of the sanitizers' tree is large.
    const int fd = ::open(map->l_name, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    void* mapped = fd >= 0 && ::fstat(fd, &st) == 0 && size_t(st.st_size) >= sizeof(Elf64_Ehdr)
                       ? ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0)
                       : MAP_FAILED;
    if (fd >= 0)
        ::close(fd);
    if (mapped == MAP_FAILED) {
        why = std::string("cannot read ") + map->l_name;
        return nullptr;
    }
    const char* image = static_cast<const char*>(mapped);
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(image);
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(image + header->e_shoff);
    void* found = nullptr;
    for (int i = 0; i < header->e_shnum && !found; ++i) {
        if (sections[i].sh_type != SHT_SYMTAB)
            continue;
        const char* names = image + sections[sections[i].sh_link].sh_offset;
        const auto* symbols = reinterpret_cast<const Elf64_Sym*>(image + sections[i].sh_offset);
        const size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
        for (size_t k = 0; k < count && !found; ++k)
            if (ELF64_ST_TYPE(symbols[k].st_info) == STT_FUNC && symbols[k].st_shndx != SHN_UNDEF &&
                std::strstr(names + symbols[k].st_name, part))
                found = reinterpret_cast<void*>(map->l_addr + symbols[k].st_value);
    }
    ::munmap(mapped, size_t(st.st_size));
    if (!found)
        why = std::string("no function ") + part + " in " + map->l_name;
    return found;
}

// A module's own KCFileStreamWriter::OpenAt and WriteWholeFileAt.
using OpenAtFunction = kvFM::KTFileResult (*)(kvFM::KCFileStreamWriter*, int, const std::string&,
                                              const kvFM::KSWriteOptions&);
using WriteWholeFileAtFunction = kvFM::KTFileResult (*)(int, const std::string&, const void*,
                                                        std::size_t, const kvFM::KSWriteOptions&);
constexpr const char* kOpenAt = "N4kvFM18KCFileStreamWriter6OpenAtEi";
constexpr const char* kWriteWholeFileAt = "N4kvFM16WriteWholeFileAtEi";

// Says `text` on `pipe` (a child's report to the test).
void Say(int pipe, const std::string& text) {
    (void)!::write(pipe, text.data(), text.size());
}

// Reads what a child said until it closes its end, or says `until`.
std::string Heard(int pipe, const std::string& until) {
    std::string heard;
    char buffer[256];
    while (heard.find(until) == std::string::npos) {
        const ssize_t got = ::read(pipe, buffer, sizeof buffer);
        if (got <= 0)
            break;
        heard.append(buffer, size_t(got));
    }
    return heard;
}

// Forks `child` (given the end of a pipe to say "ready" on) over and over,
// stops each now and then once it is ready, until one is stopped while a
// temporary file of the hive is in `hive`; that one gets SIGTERM. True then,
// with its status and how many temporary files `alsoIn` held at that moment;
// a child stopped at no such moment is killed, and the
// temporary files it left in `hive` and `alsoIn` are removed.
bool EndWhileTheHiveIsWritten(const std::function<void(int)>& child, const fs::path& hive,
                              const fs::path& alsoIn, int& status, std::string& heard,
                              size_t& alsoHeld) {
    bool stoppedInAWrite = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (!stoppedInAWrite && std::chrono::steady_clock::now() < until) {
        int report[2];
        if (::pipe(report) != 0)
            return false;
        const pid_t pid = ::fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            ::alarm(300);
            ::close(report[0]);
            child(report[1]);
            ::_exit(5);
        }
        ::close(report[1]);
        heard = Heard(report[0], "ready");
        if (heard.find("ready") == std::string::npos) {
            ::close(report[0]);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return false;
        }
        // Stopped as soon as a file is made in the hive's folder (the
        // temporary file of its write: a loaded machine leaves the test
        // little time to catch it by chance), and now and then besides,
        // until it is stopped with a temporary file there, or the first
        // deletion wrote the hive meanwhile.
        ::fcntl(report[0], F_SETFL, O_NONBLOCK);
        const int made = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (made >= 0 && ::inotify_add_watch(made, hive.c_str(), IN_CREATE) < 0) {
            ::close(made);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return false;
        }
        const auto attemptUntil = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool written = heard.find("first") != std::string::npos;
        for (int stop = 0;
             !stoppedInAWrite && !written && std::chrono::steady_clock::now() < attemptUntil;
             ++stop) {
            // Once the hive was written, the next run is stopped sooner.
            pollfd ready[2] = {{report[0], POLLIN, 0}, {made, POLLIN, 0}};
            ::poll(ready, made >= 0 ? 2 : 1, 1 + (stop * 7) % 5);
            char events[4096];
            while (made >= 0 && ::read(made, events, sizeof events) > 0) {
            }
            char said[16];
            written = ::read(report[0], said, sizeof said) > 0;
            if (written)
                break;
            ::kill(pid, SIGSTOP);
            if (::waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status))
                break; // it ended: the failure is said by the caller
            stoppedInAWrite = !TemporaryFiles(hive).empty();
            if (stoppedInAWrite) {
                alsoHeld = TemporaryFiles(alsoIn).size();
                ::kill(pid, SIGTERM);
            }
            ::kill(pid, SIGCONT);
        }
        if (made >= 0)
            ::close(made);
        ::close(report[0]);
        if (!stoppedInAWrite)
            ::kill(pid, SIGKILL);
        if (::waitpid(pid, &status, 0) != pid)
            return false;
        if (!stoppedInAWrite) {
            if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
                return false; // it ended by itself
            for (const fs::path& folder : {hive, alsoIn})
                for (const fs::path& left : TemporaryFiles(folder))
                    fs::remove(left); // a killed run's
        }
    }
    return stoppedInAWrite;
}

// The shipped objects a host's process holds besides its own code and the
// plug-in module (which writes through the GUI library's writer), loaded as
// the host loads them: the GUI library, the bus library the plug-in's
// connection loads and its logger module.
const char* const kModules[] = {"libQuorlAlgLib.so", "libbusgate_c.so", "libbusgate_logger.so"};

// A host's process whose own code and each of kModules hold a temporary
// file in `folder`, each made by that object's own copy of the foundation's
// stream writer (not committed); then the plug-in module writes its hive
// over and over. A failure is said on `report`.
[[noreturn]] void HoldAFileInEachModule(int folder, int report) {
    kvEnding::InstallEndingSignalHandler();
    auto* own = new kvFM::KCFileStreamWriter;
    if (!own->OpenAt(folder, "host.out").Ok()) {
        Say(report, "the host's own writer failed");
        ::_exit(2);
    }
    for (const char* module : kModules) {
        const std::string path = ModuleFolder() + "/" + module;
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            Say(report, ::dlerror());
            ::_exit(2);
        }
        std::string why;
        const auto open = reinterpret_cast<OpenAtFunction>(OwnFunction(handle, kOpenAt, why));
        if (!open) {
            Say(report, why);
            ::_exit(2);
        }
        const kvFM::KTFileResult opened =
            open(new kvFM::KCFileStreamWriter, folder, std::string(module) + ".out", {});
        if (!opened.Ok()) {
            Say(report, std::string(module) + "'s writer failed: " + opened.Reason());
            ::_exit(2);
        }
    }
    RunPluginInstances(report);
}

} // namespace

// SIGTERM while the plug-in module holds a temporary file of its settings
// hive (made, not yet renamed over the hive) leaves nothing behind: the
// host's handler is the process's one handler, and the module's writer is
// registered with it.
TEST(ProcessState, AnEndingSignalRemovesTheFileThePluginModuleWasWriting) {
    ::unsetenv("DISPLAY");
    ::unsetenv("TEROVAN_U2C_SOCKET");
    LargeHive hive;
    ASSERT_TRUE(hive.made);
    int status = -1;
    std::string heard;
    size_t held = 0;
    const bool stopped = EndWhileTheHiveIsWritten(
        [](int report) {
            kvEnding::InstallEndingSignalHandler();
            RunPluginInstances(report);
        },
        hive.folder, hive.folder, status, heard, held);
    ASSERT_TRUE(stopped) << "never stopped while the hive was written: " << status << " " << heard;
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    const std::vector<fs::path> left = TemporaryFiles(hive.folder);
    EXPECT_TRUE(left.empty()) << left.front();
}

// The host's own code, the GUI library, the bus library and its logger
// module each hold a temporary file, each made by that object's own copy of
// the foundation's writer, while the plug-in module holds the temporary file
// of its settings hive: one SIGTERM, taken by the host's handler, removes
// them all, as each writer registered its file in the process's one
// registry.
TEST(ProcessState, OneEndingSignalRemovesTheFileEachModuleWasWriting) {
    ::unsetenv("DISPLAY");
    ::unsetenv("TEROVAN_U2C_SOCKET");
    LargeHive hive;
    ASSERT_TRUE(hive.made);
    const char* tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvheldXXXXXX";
    ASSERT_NE(::mkdtemp(base.data()), nullptr);
    const int folder = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    int status = -1;
    std::string heard;
    size_t held = 0;
    const bool stopped =
        EndWhileTheHiveIsWritten([folder](int report) { HoldAFileInEachModule(folder, report); },
                                 hive.folder, base, status, heard, held);
    ASSERT_TRUE(stopped) << "never stopped while the hive was written: " << status << " " << heard;
    EXPECT_EQ(held, 4u) << "the host's own code, the GUI library, the bus library and its "
                           "logger module each hold one";
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    for (const fs::path& where : {hive.folder, fs::path(base)}) {
        const std::vector<fs::path> left = TemporaryFiles(where);
        EXPECT_TRUE(left.empty()) << left.size() << " left, such as " << left.front();
    }
    // Each writer had made its file: the names they were to have are not
    // there (nothing was committed), nor anything else.
    EXPECT_TRUE(fs::is_empty(base));
    ::close(folder);
    fs::remove_all(base);
}

// Once the ending began (the host's handler took SIGTERM and waits for a
// writer of the host's own that is between its slot and its file), a writer
// of the bus library, its own copy of the foundation's (what its EEPROM and
// C exports write through), makes no file: neither its temporary file nor
// the target.
TEST(ProcessState, ABusLibraryWriterThatStartsAfterTheEndingBeganMakesNoFile) {
    ::unsetenv("DISPLAY");
    const char* tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvlateXXXXXX";
    ASSERT_NE(::mkdtemp(base.data()), nullptr);
    const int folder = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(300);
        ::close(report[0]);
        kvEnding::InstallEndingSignalHandler();
        void* plugin = ::dlopen(DULM_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        const std::string path = ModuleFolder() + "/libbusgate_c.so";
        void* bus = plugin ? ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
        if (!bus) {
            Say(report[1], ::dlerror());
            ::_exit(2);
        }
        std::string why;
        const auto write =
            reinterpret_cast<WriteWholeFileAtFunction>(OwnFunction(bus, kWriteWholeFileAt, why));
        if (!write) {
            Say(report[1], why);
            ::_exit(2);
        }
        std::thread writer([&] {
            kvEnding::BlockEndingSignalsInThisThread();
            kvEnding::KCTempFileEntry making;
            if (making.Reserve(folder, "slot") != eNoErr) {
                Say(report[1], "no slot");
                ::_exit(2);
            }
            Say(report[1], "making ");
            for (int waited = 0; !kvEnding::IsEnding() && waited < 60000; ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const std::string bytes(64 << 10, 'e');
            const kvFM::KTFileResult written =
                write(folder, "export.bin", bytes.data(), bytes.size(), {});
            Say(report[1], "status " + std::to_string(written.status) + "\n");
            making.Cancel();
            for (;;)
                ::pause();
        });
        writer.detach();
        for (;;)
            ::pause();
    }
    ::close(report[1]);
    std::string heard = Heard(report[0], "making ");
    ASSERT_EQ(heard, "making ");
    ::kill(child, SIGTERM);
    heard = Heard(report[0], "\n");
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(heard, "status " + std::to_string(eUserCanceled) + "\n");
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_FALSE(fs::exists(fs::path(base) / "export.bin"));
    const std::vector<fs::path> left = TemporaryFiles(base);
    EXPECT_TRUE(left.empty()) << left.front();
    ::close(folder);
    fs::remove_all(base);
}

// u2c-sim's socket folder is made where every program's temporary files
// are: $TMPDIR naming another user's folder that everyone may write in is
// refused by that one rule.
TEST(ProcessState, TheSimulatorsSocketIsNotInAnotherUsersTemporaryFolder) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only the super-user can give a file to another user here";
    const char* tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvsimtmpXXXXXX";
    ASSERT_NE(::mkdtemp(base.data()), nullptr);
    ::chmod(base.c_str(), 0755);
    const std::string theirs = base + "/theirs";
    ASSERT_EQ(::mkdir(theirs.c_str(), 0777), 0);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 01777), 0);
    const std::string before = tmp ? tmp : "";
    ::setenv("TMPDIR", theirs.c_str(), 1);
    {
        u2csim::SimDaemon daemon(U2C_SIM_PATH, {});
        EXPECT_TRUE(daemon.ready());
        EXPECT_NE(daemon.socketPath().rfind(theirs, 0), 0u) << daemon.socketPath();
    }
    if (tmp)
        ::setenv("TMPDIR", before.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_TRUE(fs::is_empty(theirs));
    fs::remove_all(base);
}
