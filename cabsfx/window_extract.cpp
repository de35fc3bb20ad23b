/*
 * Wraps one extraction so that its known errors reach the window as a status and a text rather
 * than as exceptions.
 */
#include "cabsfx/window_extract.h"

#include <algorithm>
#include <new>

namespace qm::cabsfx {

int ExtractForWindow(const std::string& selfPath, const std::string& folder, bool overwrite, TCabSfxUi& ui,
                     std::string* message) {
    try {
        const TCabPlacement placement = LocateCabinet(selfPath);
        TExtractOptions options;
        options.folder = folder;
        options.overwrite = overwrite ? OverwriteMode::Always : OverwriteMode::Ask;
        // The summary and the status both come from these per-file outcomes, so a single failed
        // file among ten gives 1 with the normal end message.
        const auto outcomes = ExtractCabinet(selfPath, placement, options, ui);
        *message = SummaryText(outcomes);
        return std::any_of(outcomes.begin(), outcomes.end(), [](const TFileOutcome& o) { return IsFailure(o.result); })
                   ? 1
                   : 0;
    } catch (const ECabSfxError& e) {
        *message = std::string(e.what()) + ".";
    } catch (const std::bad_alloc&) {
        *message = "Out of memory.";
    }
    return -1;
}

}  // namespace qm::cabsfx
