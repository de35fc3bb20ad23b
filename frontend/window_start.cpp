/*
 * Plain decisions on strings, with no shared state: each result depends only on the arguments. A
 * change of the source goes through SourceChanged, which settles the destination first and then
 * derives the button's state from it; both steps rest on HoldsText. FilterDefaultExtension works
 * on the pairs that SplitFilter cuts.
 */
#include "frontend/window_start.h"

#include <cctype>

namespace qm {

namespace {

// `letter` must be given in upper case, since only the argument's character is raised before
// comparing.
bool SwitchIs(const std::string& argument, char letter) {
    return argument.size() == 2 && (argument[0] == '-' || argument[0] == '/') &&
           std::toupper(static_cast<unsigned char>(argument[1])) == letter;
}

// "/x" counts as a switch even when no option uses that letter, while "/1" and "/ab" can be
// sources.
bool IsSwitch(const std::string& argument) {
    if (!argument.empty() && argument[0] == '-') return true;
    return argument.size() == 2 && argument[0] == '/' && std::isalpha(static_cast<unsigned char>(argument[1]));
}

}  // namespace

WindowCommandLine ParseWindowCommandLine(const std::vector<std::string>& arguments) {
    WindowCommandLine line;
    line.any = !arguments.empty();
    for (const auto& argument : arguments) {
        if (SwitchIs(argument, 'O')) line.openFixed = true;
        if (SwitchIs(argument, 'E')) line.endWhenDone = true;
        if (argument == kOpenOnlySwitch) line.openOnly = true;
        // Later arguments that are no switches are ignored, so "a.zip b.zip" gives "a.zip".
        if (!line.hasSource && !IsSwitch(argument)) {
            line.hasSource = true;
            line.source = argument;
        }
    }
    return line;
}

std::vector<std::pair<std::string, std::string>> SplitFilter(const std::string& filter) {
    std::vector<std::string> parts;
    size_t start = 0;
    // `<=` keeps an empty last part: "a|" has size 2, so the pass at start 2 adds "" and the pair
    // is ("a", "").
    while (start <= filter.size() && !filter.empty()) {
        size_t bar = filter.find('|', start);
        if (bar == std::string::npos) bar = filter.size();
        parts.push_back(filter.substr(start, bar - start));
        start = bar + 1;
    }
    std::vector<std::pair<std::string, std::string>> entries;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) entries.emplace_back(parts[i], parts[i + 1]);
    return entries;
}

std::string FilterDefaultExtension(const std::string& filter, int index) {
    const auto entries = SplitFilter(filter);
    // The index is tested for below 1 first, because a negative value cast to size_t would become
    // huge.
    if (index < 1 || static_cast<size_t>(index) > entries.size()) return {};
    const std::string& mask = entries[static_cast<size_t>(index) - 1].second;
    // Without a ';' find gives npos and substr keeps the whole mask. "*.cab;*.exe" becomes
    // "*.cab", then "cab".
    const std::string pattern = mask.substr(0, mask.find(';'));
    const size_t dot = pattern.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : pattern.substr(dot + 1);
    return extension == "*" ? std::string() : extension;
}

bool HoldsText(const std::string& text) { return text.find_first_not_of(" \t") != std::string::npos; }

std::string ProposedDestination(const ProgramProfile& program, const std::string& source, bool plain) {
    const size_t slash = source.rfind('/');
    const std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
    return HoldsText(name) ? FixedFileName(source, program, plain) : std::string();
}

RepairFields SourceChanged(const ProgramProfile& program, const std::string& source, const std::string& destination,
                           const std::string& proposed, bool plain) {
    RepairFields fields;
    // A destination of blanks is not empty, so it is kept as the user's and leaves the button
    // disabled.
    const bool untouched = destination.empty() || destination == proposed;
    fields.destination = untouched ? ProposedDestination(program, source, plain) : destination;
    fields.repairEnabled = DestinationChanged(source, fields.destination);
    return fields;
}

bool DestinationChanged(const std::string& source, const std::string& destination) {
    return HoldsText(source) && HoldsText(destination);
}

std::string SearchResultPath(const std::string& folder, const std::string& name) {
    // An empty folder gets no slash, which would turn a relative name into one at the root.
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string SaveFilterOf(const ProgramProfile& program) {
    const char* own = program.texts.saveFilter;
    return own && *own ? own : program.texts.fileFilter;
}

}  // namespace qm
