#include "programs/FVN/fvn_engine.h"

#include "zipengine/repair_zip.h"

namespace qm::fvn {

namespace {

// The options of the run that the ZIP engine reads.
zip::RepairOptions ZipOptions(const TSetting& setting) {
    return {
        .ChkText = setting.ChkText,
        .FVNStub = setting.FVNStub,
        .AddPadding = setting.AddPadding,
        .AdjustSize = setting.AdjustSize,
        .ScanBackward = setting.ScanBackward,
        .FixCRC = setting.FixCRC,
        .CrossRef = setting.CrossRef,
        .RepairGap = setting.RepairGap,
        .BufSize = setting.BufSize,
    };
}

}  // namespace

bool RunZipEngine(TRepairFrontEnd& frontEnd, const std::string& source, const std::string& destination,
                  const TSetting& setting) {
    // Without a report the engine still sends the rows that mark damage,
    // which the front end counts and names; no other row's texts are made.
    return zip::RepairZipFile(source, destination, frontEnd.KeepsReport(), ZipOptions(setting), frontEnd);
}

}  // namespace qm::fvn
