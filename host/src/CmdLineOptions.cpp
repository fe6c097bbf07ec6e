/*
 * Parses the program's arguments into the one process-wide KCCmdLineOptions record that
 * GetCmdLineOptions hands out. ParseCommandLine resets that record and the shared problem text,
 * then a Parser walks the arguments from the second one on; each ParseOne call tries the flag
 * table, the component codes, the path table, the index and -x, and the walk stops at the first
 * failure. Two texts come out of a failure: Problem() holds a sentence for the person who typed
 * the command, and the parser's errorText collects the offending arguments for PrintParseError.
 * Because every parse starts with a reset, a later parse replaces everything an earlier one set.
 */
#include "host/CmdLineOptions.h"

#include "foundation/KUUtils.h"

#include <cstdio>
#include <cstring>

namespace {

// Becomes the component type whenever -n is followed by one four-character code only.
constexpr KCFourCC kDefaultComponentType{KV_FOURCC("raPI")};

const char* const kUsageLines[] = {
    "Usage:\n",
    "[-h|--help] | [-n component-sub-type [component-type]] [-c|--cmd] | [-s|--silent] | "
    "[-t|--test] | [-g|--gui] [-p|--path]\n\n",
    "--help\t\t  | -h  : This help message\n",
    "--cmd\t\t  | -c  : Command Line mode\n",
    "--path\t\t  | -p  : Plugin path - Set the path for plugin folder  \n",
    "--bypass\t  | -bp  : Plugin in bypass mode\n",
    "--plugin\t  | -n  : Plugin four letter code  - run the specific plugin, optionaly specify "
    "component type (deafult is raPI)\n",
    "--preset\t  | -pr : Preset file - run the plugin with a specific preset file \n",
    "--info\t\t  | -if  : Report of a plugin  - sub component types list  \n",
    "--file\t\t  | -f  : Open the given audio file as input source\n",
    "--test\t\t  | -t  : SmokeTest - run all available plugins \n",
    "--gui\t\t  | -g  : Open all available plugin's GUI SmokeTest \n",
    "--silent\t  | -s  : Run the command and exit automatically\n",
    "--index\t\t  | -i  : Test Index for batch test option , used to save in DB  \n",
    "--output\t  | -o  : output folder for cancellation batch test\n",
    "--batch\t\t  | -b  : Run a set of tests on a given parameter list from an input file.\n",
    "--reference\t  | -r  : Open the given audio file as reference for cancellation test\n",
    "--noprocess\t  | -np  : Plugin without the process code mode\n",
    "--exclusive\t  | -e  : Exclusive execution without main application bar (to be used with "
    "-n) \n",
    "--plugin_file | -pf  : for Exclusive execution - full path of plugin including its name (to "
    "be used with -n) \n",
    "-x  : Open the given number of a specified plugin to run\n",
};

// The options without a value and the flag each one sets.
struct FlagOption {
    const char* shortForm;
    const char* longForm;
    // A pointer to member: a match sets this flag on whichever record the parser was given.
    bool KCCmdLineOptions::*flag;
};

const FlagOption kFlagOptions[] = {
    {"-c", "--cmd", &KCCmdLineOptions::cmdLineMode},
    {"-bp", "--bypass", &KCCmdLineOptions::bypass},
    {"-h", "--help", &KCCmdLineOptions::help},
    {"-s", "--silent", &KCCmdLineOptions::silent},
    {"-t", "--test", &KCCmdLineOptions::test},
    {"-g", "--gui", &KCCmdLineOptions::gui},
    {"-e", "--exclusive", &KCCmdLineOptions::exclusive},
    {"-mi", "--multiinstance", &KCCmdLineOptions::multiInstance},
    {"-np", "--noprocess", &KCCmdLineOptions::noProcess},
    {"-if", "--info", &KCCmdLineOptions::info},
};

// The options whose value is an existing file or folder; the output folder
// may be missing yet (the test that writes into it makes it).
struct PathOption {
    const char* shortForm;
    const char* longForm;
    kvFM::KCStPath KCCmdLineOptions::*path;
    bool mayBeMissing = false;
};

// Matching is by whole string, so "-p", "-pf" and "-pr" never shadow one another and the order of
// rows does not matter. "--preset" reaches presetFile through its own branch in ParseOne, while
// the long form in this table is "--preference".
const PathOption kPathOptions[] = {
    {"-pr", "--preference", &KCCmdLineOptions::presetFile},
    {"-p", "--path", &KCCmdLineOptions::pluginFolder},
    {"-pf", "--plugin_file", &KCCmdLineOptions::pluginFile},
    {"-f", "--file", &KCCmdLineOptions::inputFile},
    {"-r", "--reference", &KCCmdLineOptions::referenceFile},
    {"-o", "--output", &KCCmdLineOptions::outputFolder, true},
    {"-b", "--batch", &KCCmdLineOptions::batchFile},
};

const char kOptionsHint[] = "; rigwell -h lists the options";

// The most plug-in instances -x plays at once: far more than a test needs,
// and far fewer than would fill the memory of the machine (each instance
// holds its own memory and buffers, about 100 KB of the pass-through
// plug-in).
constexpr uint32_t kMaxInstanceCount = 10000;

// Whether an -x value names more instances than kMaxInstanceCount, read as
// KUAtoi reads it (leading blanks and tabs, a sign, digits) but without
// wrapping around. A negative count names none, unless it is past what a
// 32-bit count holds: KUAtoi wraps that around, to any count at all.
bool TooManyInstances(const char* text) {
    while (*text == ' ' || *text == '\t')
        ++text;
    const bool negative = *text == '-';
    if (*text == '+' || *text == '-')
        ++text;
    // Example: "12000" against the limit 10000 gives 1, 12, 120, 1200, then 12000 > 10000, so it
    // returns true. "-5" is checked against 2147483648 and returns false. Stopping as soon as the
    // value passes the limit keeps it far below what 64 bits hold.
    const uint64_t limit = negative ? uint64_t(INT32_MAX) + 1 : kMaxInstanceCount;
    uint64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        if ((value = value * 10 + uint64_t(*text - '0')) > limit)
            return true;
    return false;
}

// Why the last parse failed, for the person who typed the command.
std::string& Problem() {
    // A function-local static shared by Parser and ParsePathOption. It is cleared at the start of
    // each ParseCommandLine, and each failure overwrites it.
    static std::string problem;
    return problem;
}

bool Is(const char* arg, const char* shortForm, const char* longForm) {
    // longForm may be null for options that have no long name, such as -x and --plugin.
    return std::strcmp(arg, shortForm) == 0 || (longForm && std::strcmp(arg, longForm) == 0);
}

bool IsFourCharacters(const char* arg) {
    // Counts bytes, so a code has to be exactly four bytes long.
    return std::strlen(arg) == 4;
}

class Parser {
public:
    // Keeps argv as a pointer, so the argument strings must outlive the parser.
    Parser(KCCmdLineOptions& options, int argc, const char* const* argv)
        : options(options), argc(argc), argv(argv) {}

    KTErr Run() {
        for (index = 1; index < argc; ++index)
            if (ParseOne(argv[index] ? argv[index] : "") != eNoErr)
                return eGenericErr;
        return eNoErr;
    }

    const std::string& ErrorText() const { return errorText; }

private:
    KTErr ParseOne(const char* arg) {
        // -h and -if also switch on command-line mode. They do not return here, so the flag table
        // below still sets help or info.
        if (Is(arg, "-h", "--help"))
            options.cmdLineMode = true;
        if (Is(arg, "-if", "--info"))
            options.cmdLineMode = true;
        for (const FlagOption& option : kFlagOptions)
            if (Is(arg, option.shortForm, option.longForm)) {
                options.*option.flag = true;
                return eNoErr;
            }
        // The usage text calls them --plugin and --preset: both names work.
        if (Is(arg, "-n", "--name") || Is(arg, "--plugin", nullptr))
            return ParseCodes(arg);
        if (Is(arg, "--preset", nullptr))
            return ParsePathOption(argv, argc, errorText, index, options.presetFile, false);
        // Matches by prefix, and also skips the argument that follows. When -psn is the last
        // argument, index reaches argc and the walk ends.
        if (std::strncmp(arg, "-psn", 4) == 0) {
            ++index; // the process serial number and its value
            return eNoErr;
        }
        for (const PathOption& option : kPathOptions)
            if (Is(arg, option.shortForm, option.longForm))
                return ParsePathOption(argv, argc, errorText, index, options.*option.path,
                                       option.mayBeMissing);
        if (Is(arg, "-i", "--index"))
            // The index is only ever echoed back: kept as it is shown.
            return ParseValue(
                arg, [this](const char* value) { options.testIndex = KUShownName(value); });
        if (Is(arg, "-x", nullptr))
            return ParseInstanceCount(arg);
        // Reached only when no table or branch matched the argument.
        Problem() = "unknown option \"" + KUShownName(arg) + "\"" + kOptionsHint;
        return Fail(arg);
    }

    KTErr ParseCodes(const char* arg) {
        // A missing sub-type is reported as a missing value for the option itself.
        if (index + 1 >= argc)
            return FailWithoutValue(arg);
        const char* sub = argv[++index];
        if (!IsFourCharacters(sub)) {
            Problem() = KUShownName(arg) + " takes a code of four characters, not \"" +
                        KUShownName(sub) + "\"" + kOptionsHint;
            return Fail(sub);
        }
        options.componentSubType = StringToFourCC(sub);
        // The next argument is taken as the component type whenever it is exactly four characters
        // long, even if it is meant as something else. Otherwise the type falls back to the
        // default.
        if (index + 1 < argc && IsFourCharacters(argv[index + 1]))
            options.componentType = StringToFourCC(argv[++index]);
        else
            options.componentType = kDefaultComponentType;
        return eNoErr;
    }

    KTErr ParseInstanceCount(const char* arg) {
        // Only peeks at the value here. A count within range goes through ParseValue, which
        // advances the index past it.
        if (index + 1 < argc && TooManyInstances(argv[index + 1])) {
            const char* count = argv[++index];
            Problem() = KUShownName(arg) + " plays at most " + std::to_string(kMaxInstanceCount) +
                        " instances, not \"" + KUShownName(count) + "\"";
            return Fail(count);
        }
        return ParseValue(arg, [this](const char* value) {
            options.instanceCount = KUAtoi(value);
            options.instanceCountGiven = true;
            // The raw text is kept so that a later message can show the value exactly as it was
            // typed.
            options.instanceCountText = value;
        });
    }

    template <typename Store>
    KTErr ParseValue(const char* arg, Store store) {
        if (index + 1 >= argc)
            return FailWithoutValue(arg);
        // Advances the shared index to the value before storing it, so Run's ++index then moves
        // past the value.
        store(argv[++index]);
        return eNoErr;
    }

    KTErr FailWithoutValue(const char* arg) {
        Problem() = KUShownName(arg) + " needs a value" + kOptionsHint;
        return Fail(arg);
    }

    KTErr Fail(const char* text) {
        errorText += KUShownName(text);
        return eGenericErr;
    }

    KCCmdLineOptions& options;
    int argc;
    const char* const* argv;
    // Passed by reference to ParsePathOption, so a path option moves the same cursor that Run
    // walks.
    int index = 1;
    std::string errorText;
};

// Written through stdio: the program includes no <iostream>, whose standard
// stream objects would be made (with their locales) at every start.
void PrintParseError(const KCCmdLineOptions& options, const std::string& errorText) {
    // The component codes printed here are whatever the parse had set before it failed, which may
    // still be the reset defaults.
    const std::string text = "TestIndex: " + options.testIndex + "\n\tERROR loading plug-in: " +
                             FourCCPairText(options.componentType, options.componentSubType) +
                             ", Invalid parameter: " + errorText + "\n\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

} // namespace

void KCCmdLineOptions::Reset() {
    *this = KCCmdLineOptions();
}

KCCmdLineOptions& GetCmdLineOptions() {
    // A single record for the whole process: batch lines and the command line all parse into it.
    static KCCmdLineOptions options;
    return options;
}

bool IsCmdLineMode() {
    return GetCmdLineOptions().cmdLineMode;
}
bool IsHelpMode() {
    return GetCmdLineOptions().help;
}
bool IsSilentMode() {
    return GetCmdLineOptions().silent;
}
bool IsExclusiveMode() {
    return GetCmdLineOptions().exclusive;
}
bool IsNoProcessMode() {
    return GetCmdLineOptions().noProcess;
}
bool IsBypassMode() {
    return GetCmdLineOptions().bypass;
}
bool IsMultiInstanceMode() {
    return GetCmdLineOptions().multiInstance;
}

KTErr ParsePathOption(const char* const* argv, int argc, std::string& errorText, int& index,
                      kvFM::KCStPath& destination, bool mayBeMissing) {
    // On entry, index points at the option itself; on success it is left on the value.
    const char* option = argv[index];
    if (index + 1 >= argc) {
        errorText += " ";
        errorText += KUShownName(option);
        Problem() = KUShownName(option) + " needs a value" + kOptionsHint;
        return eGenericErr;
    }
    // A null value is treated as an empty path, so the validity check below reports it.
    const char* value = argv[++index] ? argv[index] : "";
    kvFM::KCStPathAbsoluteOrRelative path(value);
    KTErr status = eNoErr;
    const bool valid = path.IsValid(status);
    if (!valid || (!mayBeMissing && !path.IsExist())) {
        errorText += " ";
        errorText += KUShownName(value);
        // A path that is not valid reports the status IsValid gave; a valid path that is missing
        // reports eFMFileNotFound.
        Problem() = KUShownName(value) + ": " + PathProblem(valid ? eFMFileNotFound : status);
        return eGenericErr;
    }
    // The destination is written only on success, so a failed option leaves the reset default in
    // place.
    destination = path;
    return eNoErr;
}

std::string PathProblem(KTErr status) {
    switch (status) {
    case eFMFileNotFound:
        return "no such file";
    case eFMPathTooLong:
        return "the path is too long";
    case eFMPathTooShort:
        return "an empty path";
    default:
        return "not a valid path (" + std::string(KTErrName(status)) + ")";
    }
}

const std::string& CommandLineProblem() {
    return Problem();
}

KTErr ParseCommandLine(uint16_t argc, const char* const* argv, bool reportErrors) {
    KCCmdLineOptions& options = GetCmdLineOptions();
    options.Reset();
    Problem().clear();
    // With argc of 1, only the program name is present, so the record keeps its defaults and the
    // parse succeeds.
    if (argc < 2)
        return eNoErr;
    Parser parser(options, argc, argv);
    const KTErr status = parser.Run();
    // Problem() is set whether or not reportErrors is true, so a quiet caller can still read it
    // through CommandLineProblem.
    if (status != eNoErr && reportErrors)
        PrintParseError(options, parser.ErrorText());
    return status;
}

std::string FourCCPairText(KCFourCC type, KCFourCC subType) {
    // The type comes first and the sub-type second, in square brackets, separated by a comma and a
    // space.
    return "[" + FourCCToString(type) + ", " + FourCCToString(subType) + "]";
}

void PrintFourCCPair(std::ostream& out, KCFourCC type, KCFourCC subType) {
    out << FourCCPairText(type, subType);
}

void PrintUsage(FILE* out) {
    // Lines are written in array order with nothing added: each string carries its own line ends.
    for (const char* line : kUsageLines)
        std::fputs(line, out);
    std::fflush(out);
}

void OpenConsole() {
    // Keeps C++ stream output in step with the stdio writes used elsewhere in this file.
    std::ios::sync_with_stdio(true);
}
