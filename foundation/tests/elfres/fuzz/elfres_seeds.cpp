// Writes the resource reader's seed files with the project's own writer
// into copies of a small real shared library: no resource section, an empty
// one, resources of number and name keys, the version resource, names of
// the longest length; then, patched into a written file, each bound of the
// index one step past it: a name one byte longer than kMaxNameLength, one
// resource more than kMaxResources, a resource one byte larger than
// kMaxResourceBytes.
//   elfres_seeds FOLDER LIBRARY
#include "ElfLayout.h"
#include "foundation/ElfRes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using kvElfRes::ResName;
using kvElfRes::Resource;

namespace {

std::vector<uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

std::vector<char> Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Put(std::vector<char>& bytes, size_t at, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xFF);
}

// The library's copy at FOLDER/name with these resources written into it.
bool Written(const fs::path& folder, const fs::path& library, const std::string& name,
             const std::vector<Resource>* resources) {
    const fs::path out = folder / name;
    std::error_code ec;
    fs::copy_file(library, out, fs::copy_options::overwrite_existing, ec);
    if (ec)
        return false;
    return resources == nullptr || kvElfRes::WriteResources(out, *resources) == eNoErr;
}

// A written file with one field of its resource index changed: at is the
// offset in the index (its header, or the first entry behind it).
bool Patched(const fs::path& folder, const std::string& from, const std::string& name, size_t at,
             uint64_t value, size_t width) {
    std::vector<char> bytes = Read(folder / from);
    const auto index = std::search(bytes.begin(), bytes.end(), std::begin(kvElfRes::detail::kMagic),
                                   std::end(kvElfRes::detail::kMagic));
    if (index == bytes.end())
        return false;
    Put(bytes, size_t(index - bytes.begin()) + at, value, width);
    std::ofstream(folder / name, std::ios::binary)
        .write(bytes.data(), std::streamsize(bytes.size()));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: elfres_seeds FOLDER LIBRARY\n");
        return 2;
    }
    const fs::path folder = argv[1], library = argv[2];
    const std::vector<Resource> none;
    const std::vector<Resource> some = {
        {ResName::Name("XPLL"), ResName::Number(1001), Bytes("<a/>")},
        {ResName::Name("PNG_"), ResName::Name("NAMED"), Bytes("png")},
        {ResName::Number(3), ResName::Number(2), std::vector<uint8_t>(100, 0xAB)},
        kvElfRes::MakeVersionResource("1.2.3.4"),
    };
    const std::string longest(kvElfRes::kMaxNameLength, 'N');
    const std::vector<Resource> named = {
        {ResName::Name(longest), ResName::Name(longest), Bytes("longest names")},
    };
    using kvElfRes::detail::kHeaderSize;
    const bool ok = Written(folder, library, "plain.so", nullptr) &&
                    Written(folder, library, "empty.so", &none) &&
                    Written(folder, library, "some.so", &some) &&
                    Written(folder, library, "longest-names.so", &named) &&
                    // The header's count (offset 8), the type name's length (entry + 8)
                    // and the size of the first resource (entry + 32).
                    Patched(folder, "longest-names.so", "name-too-long.so", kHeaderSize + 8,
                            kvElfRes::kMaxNameLength + 1, 4) &&
                    Patched(folder, "some.so", "too-many.so", 8, kvElfRes::kMaxResources + 1, 4) &&
                    Patched(folder, "some.so", "too-large.so", kHeaderSize + 32,
                            kvElfRes::kMaxResourceBytes + 1, 8);
    if (!ok) {
        std::fprintf(stderr, "elfres_seeds: the seed files were not written into %s\n",
                     folder.c_str());
        return 1;
    }
    return 0;
}
