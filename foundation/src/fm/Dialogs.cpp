/*
 * Builds file-dialog filters and passes open and save dialogs to the dialog service registered for
 * the process. BuildDialogFilter turns file types into description and pattern entries.
 * DialogFilterToWildcard joins those entries into a '|'-separated wildcard, and FileDialogOptions
 * parses such a wildcard back into entries. SaveAsDialog and SelectFileSystemObjectDialog call the
 * registered service and turn a missing service or a thrown exception into eGenericErr.
 * KCScriptedDialogService replies from a queue of prepared answers and records each dialog it is
 * asked to show.
 */
#include "foundation/kvFMDialogs.h"

#include "foundation/KVProcess.h"

namespace kvFM {

namespace {

// '|' separates the fields of a wx wildcard: it cannot stand in a text.
std::string WildcardSafe(std::string text) {
    for (char& c : text)
        if (c == '|')
            c = '/';
    return text;
}

} // namespace

// With two or more types, a combined entry comes first. For example, types with extensions ".txt"
// and ".md" give "All files (*.txt, *.md)" with pattern "*.txt;*.md", followed by one entry per
// type. A single type gives only its own entry, and no types give an empty filter.
std::vector<KSDialogFilterEntry> BuildDialogFilter(const std::vector<KCFileType>& types) {
    std::vector<KSDialogFilterEntry> filter;
    if (types.size() >= 2) {
        KSDialogFilterEntry all{"All files (", std::string()};
        for (size_t i = 0; i < types.size(); ++i) {
            all.description += (i ? ", *" : "*") + types[i].extension;
            all.pattern += (i ? ";*" : "*") + types[i].extension;
        }
        all.description += ")";
        filter.push_back(std::move(all));
    }
    for (const auto& type : types)
        filter.push_back({type.description + " (*" + type.extension + ")", "*" + type.extension});
    return filter;
}

std::string DialogFilterToWildcard(const std::vector<KSDialogFilterEntry>& filter) {
    std::string wildcard;
    for (const auto& entry : filter) {
        if (!wildcard.empty())
            wildcard += '|';
        // Each field is sanitised, so the result strictly alternates
        // description|pattern|description|pattern.
        wildcard += WildcardSafe(entry.description) + "|" + WildcardSafe(entry.pattern);
    }
    return wildcard;
}

KCDialogService* SetDialogService(KCDialogService* service) {
    return kvProcess::SetDialogService(service);
}

KCDialogService* GetDialogService() {
    return kvProcess::GetDialogService();
}

KCDialogCreationOptions FileDialogOptions(const char* title, const std::string& name,
                                          const char* extension, const char* filter) {
    KCDialogCreationOptions options;
    options.title = title;
    options.text1 = name;
    options.defaultName = name;
    options.defaultExtension = extension;
    options.flags = eDialogSelectFile;
    // Pairs of description and pattern up to the empty entry that ends it.
    std::string_view rest(filter);
    // For example, "Text|*.txt|Any|*||" yields ("Text", "*.txt") and ("Any", "*"), then stops at
    // the empty description. A description with no '|' after it is dropped, and a last pattern
    // with no closing '|' runs to the end.
    while (!rest.empty()) {
        const size_t bar = rest.find('|');
        const std::string_view description = rest.substr(0, bar);
        if (description.empty() || bar == std::string_view::npos)
            break;
        rest.remove_prefix(bar + 1);
        const size_t next = rest.find('|');
        options.filter.push_back({std::string(description), std::string(rest.substr(0, next))});
        rest.remove_prefix(next == std::string_view::npos ? rest.size() : next + 1);
    }
    return options;
}

// A cancelled dialog and a failed one both give nullopt, so the caller cannot tell them apart.
std::optional<std::string> AskFilePath(bool save, const KCDialogCreationOptions& options) {
    KCDialogReply reply;
    const KTErr status =
        save ? SaveAsDialog(options, reply) : SelectFileSystemObjectDialog(options, reply);
    if (status != eNoErr || !reply.chosen)
        return std::nullopt;
    return reply.path.GetPosixPathString();
}

KTErr SaveAsDialog(const KCDialogCreationOptions& options, KCDialogReply& reply) {
    // Cleared first so that a service that returns without setting it, or that throws, never
    // leaves an earlier choice showing.
    reply.chosen = false;
    KCDialogService* service = GetDialogService();
    if (service == nullptr)
        return eGenericErr;
    try {
        return service->SaveAs(options, reply);
    } catch (...) {
        reply.chosen = false;
        return eGenericErr;
    }
}

KTErr SelectFileSystemObjectDialog(const KCDialogCreationOptions& options, KCDialogReply& reply) {
    reply.chosen = false;
    KCDialogService* service = GetDialogService();
    if (service == nullptr)
        return eGenericErr;
    try {
        return service->SelectFileSystemObject(options, reply);
    } catch (...) {
        reply.chosen = false;
        return eGenericErr;
    }
}

KTErr KCScriptedDialogService::SaveAs(const KCDialogCreationOptions& options,
                                      KCDialogReply& reply) {
    return Answer_(true, options, reply);
}

KTErr KCScriptedDialogService::SelectFileSystemObject(const KCDialogCreationOptions& options,
                                                      KCDialogReply& reply) {
    return Answer_(false, options, reply);
}

// Records the dialog before taking an answer, so a call is logged even when the queue is empty,
// along with the filter it would show: the given one, or one built from fileTypes. Answers are
// used first in, first out. A failing answer's status is returned with chosen left false.
KTErr KCScriptedDialogService::Answer_(bool save, const KCDialogCreationOptions& options,
                                       KCDialogReply& reply) {
    reply.chosen = false;
    shown.push_back(
        {save, options,
         options.filter.empty() ? BuildDialogFilter(options.fileTypes) : options.filter});
    if (answers.empty())
        return eGenericErr;
    const Answer answer = answers.front();
    answers.pop_front();
    if (answer.status != eNoErr)
        return answer.status;
    // A plain open dialog (neither flag) never chooses anything.
    if (answer.path.empty() || (!save && (options.flags & 3) == 0))
        return eNoErr;
    reply.path = KCStPath(answer.path);
    reply.chosen = true;
    return eNoErr;
}

} // namespace kvFM
