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
    // Rows always reach the front end, which counts the damaged ones even
    // where it keeps no report (a batch, a console without --report).
    return zip::RepairZipFile(source, destination, true, ZipOptions(setting), frontEnd);
}

}  // namespace qm::fvn
