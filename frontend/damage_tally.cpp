/*
 * Records damaged and left-out entries in a tally and words them as result lines; both kinds go
 * through the same helpers, differing only in the fields and texts passed in.
 */
#include "frontend/damage_tally.h"

#include "frontend/strings.h"
#include "platform/text_format.h"

namespace qm {

namespace {

void Note(size_t& count, std::vector<std::string>& names, const std::string& name) {
    // Counted even when the name is dropped, because NameList gets K from the difference; a name
    // noted twice counts twice.
    ++count;
    if (names.size() < DamageTally::kNamesKept) names.push_back(name);
}

// "a, b, c" for the names kept, then ", and K more" for the others.
std::string NameList(size_t count, const std::vector<std::string>& names) {
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) list += (i ? ", " : "") + names[i];
    // With 12 entries noted and 10 names kept, K is 2.
    if (count > names.size()) list += Format(text::kAndMore, {static_cast<unsigned long>(count - names.size())});
    return list;
}

void AddLine(std::vector<std::string>& lines, size_t count, const std::vector<std::string>& names, const char* one,
             const char* many) {
    if (count == 0) return;
    const std::string list = NameList(count, names);
    // The singular text receives only the list, the plural one the count first and then the list.
    lines.push_back(count == 1 ? Format(one, {list}) : Format(many, {static_cast<unsigned long>(count), list}));
}

}  // namespace

void DamageTally::NoteDamaged(const std::string& name) { Note(damagedCount, damagedNames, name); }

void DamageTally::NoteLeftOut(const std::string& name) { Note(leftOutCount, leftOutNames, name); }

std::vector<std::string> DamageLines(const DamageTally& tally) {
    std::vector<std::string> lines;
    AddLine(lines, tally.damagedCount, tally.damagedNames, text::kOneEntryDamaged, text::kEntriesDamaged);
    AddLine(lines, tally.leftOutCount, tally.leftOutNames, text::kOneEntryLeftOut, text::kEntriesLeftOut);
    return lines;
}

}  // namespace qm
