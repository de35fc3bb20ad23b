// What a run's output is known to lack: the entries written damaged or
// incomplete, and the entries of the source left out. It is counted for
// every run, whether or not the run keeps its report, so that the result
// text and the exit status can say it; only the first few names are kept,
// so an archive of a million damaged entries costs ten names.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qm {

struct DamageTally {
    static constexpr size_t kNamesKept = 10;  // names the result text lists

    size_t damagedCount = 0;                // rows whose verdict marks damage
    std::vector<std::string> damagedNames;  // the first kNamesKept of them
    size_t leftOutCount = 0;                // entries of the source not in the output
    std::vector<std::string> leftOutNames;  // the first kNamesKept of them

    void NoteDamaged(const std::string& name);
    void NoteLeftOut(const std::string& name);
    bool Empty() const { return damagedCount == 0 && leftOutCount == 0; }
};

// The lines that follow the result text of a run whose output has damage
// ("1 entry of the fixed file is damaged or incomplete: a.txt."); none for
// an empty tally.
std::vector<std::string> DamageLines(const DamageTally& tally);

}  // namespace qm
