// libi2cbrdg.so loaded as its callers load it, on a machine without an
// I2C adapter.
#include "dimax/i2cbrdg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The names of the symbols the shared object defines in its dynamic symbol
// table (what `nm -D --defined-only` lists), read from the file itself.
std::set<std::string> DefinedDynamicSymbols(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file{std::istreambuf_iterator<char>(in), {}};
    std::set<std::string> names;
    auto fits = [&](uint64_t offset, uint64_t size) {
        return offset <= file.size() && size <= file.size() - offset;
    };
    Elf64_Ehdr header;
    if (!fits(0, sizeof header))
        return names;
    std::memcpy(&header, file.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr) ||
        !fits(header.e_shoff, uint64_t{header.e_shnum} * sizeof(Elf64_Shdr)))
        return names;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), file.data() + header.e_shoff,
                sections.size() * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr& table : sections) {
        if (table.sh_type != SHT_DYNSYM || table.sh_link >= sections.size() ||
            !fits(table.sh_offset, table.sh_size))
            continue;
        const Elf64_Shdr& strings = sections[table.sh_link];
        if (!fits(strings.sh_offset, strings.sh_size))
            continue;
        for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= table.sh_size; at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, file.data() + table.sh_offset + at, sizeof symbol);
            if (symbol.st_shndx == SHN_UNDEF || symbol.st_name >= strings.sh_size)
                continue;
            const char* name = file.data() + strings.sh_offset + symbol.st_name;
            names.insert(std::string(name, ::strnlen(name, strings.sh_size - symbol.st_name)));
        }
    }
    return names;
}

TEST(DimaxLibrary, DefinesExactlyTheFiveAdapterFunctions) {
    const std::set<std::string> expected = {"U2C_CloseDevice", "U2C_OpenDevice", "U2C_Read",
                                            "U2C_SetI2cFreq", "U2C_Write"};
    EXPECT_EQ(DefinedDynamicSymbols(I2CBRDG_PATH), expected);
}

TEST(DimaxLibrary, ExportsTheFiveFunctionsAndFailsCleanlyWithoutAnAdapter) {
    ::setenv("DIMAX_U2C_DEVICES", "/nonexistent/i2c-0", 1);
    void* library = dlopen(I2CBRDG_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_EQ(dlsym(library, "_ZN5dimax10OpenDeviceEh"), nullptr); // internals stay hidden

    auto open = reinterpret_cast<decltype(&U2C_OpenDevice)>(dlsym(library, "U2C_OpenDevice"));
    auto freq = reinterpret_cast<decltype(&U2C_SetI2cFreq)>(dlsym(library, "U2C_SetI2cFreq"));
    auto write = reinterpret_cast<decltype(&U2C_Write)>(dlsym(library, "U2C_Write"));
    auto read = reinterpret_cast<decltype(&U2C_Read)>(dlsym(library, "U2C_Read"));
    auto close = reinterpret_cast<decltype(&U2C_CloseDevice)>(dlsym(library, "U2C_CloseDevice"));
    ASSERT_TRUE(open && freq && write && read && close);

    EXPECT_EQ(open(0), U2C_INVALID_HANDLE);
    U2C_TRANSACTION t{};
    t.nSlaveDeviceAddress = 0x73;
    t.nBufferLength = 3;
    EXPECT_EQ(freq(U2C_INVALID_HANDLE, 1), U2C_BAD_PARAMETER);
    EXPECT_EQ(write(U2C_INVALID_HANDLE, &t), U2C_BAD_PARAMETER);
    EXPECT_EQ(read(U2C_INVALID_HANDLE, &t), U2C_BAD_PARAMETER);
    EXPECT_EQ(close(U2C_INVALID_HANDLE), U2C_BAD_PARAMETER);
    dlclose(library);
    ::unsetenv("DIMAX_U2C_DEVICES");
}

// Runs `fn` in a child process as "nobody": its exit status, 0 when `fn`
// answered true.
template <typename Fn>
int RunAsNobody(Fn fn) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(60);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        ::_exit(fn() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
}

// Whether anything opened `path` since `watch` (an inotify descriptor with
// one IN_OPEN watch) was made.
bool Opened(int watch) {
    char events[4096];
    return ::read(watch, events, sizeof events) > 0;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A node of DIMAX_U2C_DEVICES is opened only when it is a character device
// reached without another user's link in a folder others may write: a link
// that another user put in a sticky folder, to a file of the caller's, is
// not followed; a regular file or a named pipe named there is not opened.
// Each refusal is said with its reason; nothing named is opened.
TEST(DimaxLibrary, OnlyACharacterDeviceReachedWithoutAnotherUsersLinkIsOpened) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("dimax_nodes." + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "shared");
    fs::permissions(root, fs::perms::all);
    fs::permissions(root / "shared", fs::perms::all | fs::perms::sticky_bit);
    const fs::path own = root / "own-file";
    std::ofstream(own) << "the user's own file\n";
    const fs::path pipe = root / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const fs::path link = root / "shared" / "i2c-7";
    ASSERT_EQ(RunAsNobody([&] { return ::symlink(own.c_str(), link.c_str()) == 0; }), 0);
    const fs::path trace = root / "trace.txt";
    ::setenv("QUORL_TRACE", trace.c_str(), 1);
    void* library = dlopen(I2CBRDG_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto open = reinterpret_cast<decltype(&U2C_OpenDevice)>(dlsym(library, "U2C_OpenDevice"));
    ASSERT_NE(open, nullptr);
    const struct {
        fs::path node;
        fs::path watched;
        std::string said;
    } cases[] = {
        {link, own, "\" is reached through \"" + link.string() + "\", a link of another user's"},
        {own, own, "\"" + own.string() + "\" is a regular file, not a device; it is not opened."},
        {pipe, pipe, "\"" + pipe.string() + "\" is a named pipe, not a device; it is not opened."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.node);
        ::setenv("DIMAX_U2C_DEVICES", c.node.c_str(), 1);
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, c.watched.c_str(), IN_OPEN), 0);
        EXPECT_EQ(open(0), U2C_INVALID_HANDLE);
        EXPECT_FALSE(Opened(watch));
        ::close(watch);
        EXPECT_NE(ReadAll(trace).find(c.said), std::string::npos) << ReadAll(trace);
    }
    // A character device is opened (and, as it is no I2C adapter, closed).
    ::setenv("DIMAX_U2C_DEVICES", "/dev/null", 1);
    EXPECT_EQ(open(0), U2C_INVALID_HANDLE);
    EXPECT_EQ(ReadAll(trace).find("/dev/null"), std::string::npos) << ReadAll(trace);
    dlclose(library);
    ::unsetenv("DIMAX_U2C_DEVICES");
    ::unsetenv("QUORL_TRACE");
    fs::remove_all(root);
}

} // namespace
