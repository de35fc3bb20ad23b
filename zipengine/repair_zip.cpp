// RepairZipFile: the scan that rebuilds a damaged ZIP archive.
//
// The search position after an entry is decided in this order: creating the
// data view carries it past the declared data, the backward scan may pull it
// back to where decodable data ends, and reading through the view for
// verifying and copying never moves it.
#include "zipengine/repair_zip.h"

#include <algorithm>
#include <memory>

#include "platform/errors.h"
#include "platform/os_file.h"
#include "platform/text_format.h"
#include "zipengine/central_collect.h"
#include "zipengine/central_output.h"
#include "zipengine/entry_log.h"
#include "zipengine/exe_stub.h"
#include "zipengine/fbstream64.h"
#include "zipengine/gap_recovery.h"
#include "zipengine/messages.h"
#include "zipengine/scan_pacer.h"
#include "zipengine/verify.h"
#include "zipengine/zip_records.h"

namespace qm::zip {

namespace {

class ZipRepairRun {
public:
    ZipRepairRun(const std::string& src, const std::string& dst, ReportList* report, const ProgressReceiver& progress,
                 const TSetting& setting, TRepairHost& host)
        : srcPath_(src), dstPath_(dst), report_(report), progress_(progress), setting_(setting), host_(host) {}

    bool Run();

private:
    void Progress(uint8_t value, ProgressCode code) { SendProgress(progress_, value, code); }
    void Log(const std::string& text) { host_.AddLogLine(text); }

    // The steps of a run, in their order.
    void OpenFiles();
    void LogRunHead();
    void CollectCrossReferences();
    void ScanEntries();
    void FinishArchive();
    void CloseAll();

    // The steps of one entry after its signature, in their order; false
    // ends the scan.
    bool ProcessEntry(int64_t headerStart);
    void AddStubBeforeFirstEntry(int64_t headerStart);
    void CompleteSizes(TLocalEntry& entry, int64_t dataStart);
    void VerifyAndWrite(TLocalEntry& entry, int64_t dataStart);
    void RecoverGapBefore(int64_t headerStart, const std::vector<uint8_t>& name);
    void RememberAsPrevious(int64_t headerStart, std::vector<uint8_t> name);

    const std::string& srcPath_;
    const std::string& dstPath_;
    ReportList* report_;
    const ProgressReceiver& progress_;
    const TSetting& setting_;
    TRepairHost& host_;

    std::unique_ptr<TFileBufferedStream64> source_;
    std::unique_ptr<TOutputFileStream64> output_;
    TLocalEntryList written_;  // entries written so far, in output order
    // Cross-reference lists, only with CrossRef on. The marks read their
    // values through source_'s handle, so they are only used while it is open.
    std::unique_ptr<TSignatureMarkList> marks_;
    std::unique_ptr<TCentralEntryList> centrals_;
    int64_t sourceSize_ = 0;
    int entryNumber_ = 0;  // every signature found and every gap entry rebuilt
    // The entry handled before the current one.
    int64_t prevEnd_ = 0;
    int64_t prevLength_ = 0;
    std::vector<uint8_t> prevName_;
};

bool ZipRepairRun::Run() {
    bool result = false;
    try {
        OpenFiles();
        LogRunHead();
        CollectCrossReferences();
        ScanEntries();
        FinishArchive();
        // An archive without entries never replaces the destination.
        if (!written_.empty()) {
            output_->Commit();
            result = true;
        }
    } catch (const EAppError& e) {
        host_.ShowErrorBox(e.what());
        result = false;
    } catch (const EWriteFailed& e) {
        host_.ShowErrorBox(e.what());
        result = false;
    }
    CloseAll();
    return result;
}

// Source first, held with writers denied, so that a destination naming the
// same file cannot be created over it.
void ZipRepairRun::OpenFiles() {
    source_ = std::make_unique<TFileBufferedStream64>(srcPath_, setting_.BufSize, kModeRead | kShareDenyWrite);
    output_ = std::make_unique<TOutputFileStream64>(dstPath_);
    sourceSize_ = GetSize(*source_);
}

// The progress bar starts from zero; the log names both files.
void ZipRepairRun::LogRunHead() {
    Progress(0, ProgressCode::SetBase);
    Log(Format(text::kSourceFile, {srcPath_, static_cast<double>(sourceSize_)}));
    Log(Format(text::kOutputFile, {dstPath_}));
    host_.AddSeparator();
}

// With CrossRef on the run has two phases, the collection of central
// records and signature marks and then the entry scan; otherwise the scan
// alone.
void ZipRepairRun::CollectCrossReferences() {
    if (!setting_.CrossRef) {
        Progress(1, ProgressCode::AnnouncePhases);
        return;
    }
    Progress(2, ProgressCode::AnnouncePhases);
    Log(text::kCollectCentral);
    host_.AddSeparator();
    marks_ = std::make_unique<TSignatureMarkList>();
    centrals_ = std::make_unique<TCentralEntryList>();
    CollectCentralHeaders(*source_, *marks_, *centrals_, progress_, host_);
}

// Searches the source from its start for local header signatures and
// rebuilds each entry found, until the end of the source, a Stop request or
// a local header cut short.
void ZipRepairRun::ScanEntries() {
    SetPosition(*source_, 0);
    SetPosition(*output_, 0);
    entryNumber_ = 0;
    TScanPacer pacer(host_, sourceSize_);
    const uint32_t sig = kLocalHeaderSig;
    for (;;) {
        if (host_.AbortRequested()) return;
        ScanResult r = source_->FindSignature(&sig, 1, kScanChunk);
        if (r == ScanResult::EndOfData) return;
        if (r == ScanResult::Found) {
            int64_t headerStart = GetPosition(*source_);
            SetPosition(*source_, headerStart + 4);
            if (!ProcessEntry(headerStart)) return;
        }
        if (pacer.Pump()) Progress(pacer.Percent(GetPosition(*source_)), ProgressCode::Step);
    }
}

// The fresh central directory for every entry written, the paddings of a
// self-extracting output, and the end of the scan phase.
void ZipRepairRun::FinishArchive() {
    Log(text::kWriteCentral);
    WriteCentralDirectory(*output_, written_, setting_, host_);
    AddPaddings(*source_, srcPath_, *output_, dstPath_, setting_, host_);
    marks_.reset();
    centrals_.reset();
    Progress(100, ProgressCode::EndPhase);
}

// Whichever way the run ended: files closed, lists dropped, the progress
// bar back at zero.
void ZipRepairRun::CloseAll() {
    output_.reset();
    source_.reset();
    written_.clear();
    marks_.reset();
    centrals_.reset();
    Progress(0, ProgressCode::SetBase);
}

bool ZipRepairRun::ProcessEntry(int64_t headerStart) {
    ++entryNumber_;
    const int64_t afterSignature = headerStart + 4;
    auto entry = std::make_unique<TLocalEntry>();
    try {
        if (entryNumber_ == 1 && HasExeExtension(dstPath_)) AddStubBeforeFirstEntry(headerStart);
        LogEntryHeading(host_, text::kStartProcessing, entryNumber_);
        // A fixed part cut short can only be the end of the source: the
        // scan stops.
        uint8_t fixed[local::kFixedSize];
        if (source_->Read(fixed, local::kFixedSize) < static_cast<int32_t>(local::kFixedSize)) {
            Log(text::kLocalHeaderCorrupted);
            host_.AddSeparator();
            return false;
        }
        entry->ReadFixed(fixed);
        // A name or extra field cut short abandons the entry silently.
        entry->Name.resize(entry->NameLength);
        entry->Extra.resize(entry->ExtraLength);
        if (source_->Read(entry->Name.data(), entry->NameLength) < entry->NameLength ||
            source_->Read(entry->Extra.data(), entry->ExtraLength) < entry->ExtraLength) {
            SetPosition(*source_, afterSignature);
            return true;
        }
        LogEntryName(host_, entry->NameText());
        const int64_t dataStart = GetPosition(*source_);
        CompleteSizes(*entry, dataStart);
        VerifyAndWrite(*entry, dataStart);
        std::vector<uint8_t> name = entry->Name;
        written_.push_back(std::move(entry));
        LogEntryFinished(host_, entryNumber_);
        RecoverGapBefore(headerStart, name);
        RememberAsPrevious(headerStart, std::move(name));
        host_.AddSeparator();
    } catch (const EAppError& e) {
        SetPosition(*source_, afterSignature);
        Log(Format(text::kEntryFailed, {entryNumber_, std::string(e.what())}));
        host_.AddSeparator();
    }
    return true;
}

// A self-extracting output gets its stub in front of the first entry; after
// an error here no stub is written any more.
void ZipRepairRun::AddStubBeforeFirstEntry(int64_t headerStart) {
    AddExeStub(*source_, srcPath_, *output_, headerStart, setting_, host_);
    host_.AddSeparator();
}

// Zero values of the local header are filled from the cross-reference
// lists before the sizes are logged; a compressed size reaching past the
// source's end is then cut to what the source holds.
void ZipRepairRun::CompleteSizes(TLocalEntry& entry, int64_t dataStart) {
    if (setting_.CrossRef) CrossCheckLocalEntry(entry, centrals_.get(), marks_.get(), dataStart);
    LogEntrySizes(host_, entry.CompressedSize, entry.UncompressedSize);
    AdjustCompressedSize(entry, sourceSize_ - dataStart, setting_, host_);
}

// Creating the view carries the search past the entry's data; verification
// may pull it back. The entry is then written with its data as stored.
void ZipRepairRun::VerifyAndWrite(TLocalEntry& entry, int64_t dataStart) {
    TStreamView view(source_.get(), entry.CompressedSize, dataStart);
    if (entry.CompressedSize != 0) {
        if (setting_.FixCRC || setting_.ScanBackward) {
            TVerifyResult r = VerifyAndReport(entry, view, setting_, host_, report_ != nullptr);
            // Resume right after the data the decoder could use: a header
            // that a wrong compressed size had hidden is found.
            if (setting_.ScanBackward && r.ConsumedBytes < static_cast<int64_t>(entry.CompressedSize))
                SetPosition(*source_, std::min(dataStart + r.ConsumedBytes, sourceSize_));
        }
        view.Seek(0, kFromBeginning);
    }
    entry.LocalHeaderOffset = static_cast<uint64_t>(GetPosition(*output_));
    WriteLocalHeader(*output_, entry);
    if (entry.CompressedSize != 0) view.CopyTo(*output_);
    WriteDataDescriptor(*output_, entry);
}

// The gap test, made after the entry itself has been written: bytes between
// the previous entry's end and this header may hold an entry whose local
// header was lost, rebuilt from its central record.
void ZipRepairRun::RecoverGapBefore(int64_t headerStart, const std::vector<uint8_t>& name) {
    if (!(setting_.CrossRef && setting_.RepairGap && headerStart > prevEnd_ && centrals_)) return;
    host_.AddSeparator();
    Log(text::kGapFound);
    GapContext gap{name, prevName_, prevEnd_, prevLength_, headerStart};
    auto rebuilt =
        RecoverGapEntry(gap, *source_, *output_, entryNumber_, report_ != nullptr, *centrals_, setting_, host_);
    if (rebuilt) written_.push_back(std::move(rebuilt));
}

// The next gap test measures from where the search resumes after this entry.
void ZipRepairRun::RememberAsPrevious(int64_t headerStart, std::vector<uint8_t> name) {
    prevEnd_ = GetPosition(*source_);
    prevLength_ = prevEnd_ - headerStart;
    prevName_ = std::move(name);
}

}  // namespace

bool HasExeExtension(const std::string& path) {
    for (size_t i = path.size(); i-- > 0;) {
        char c = path[i];
        if (c == '/' || c == '\\' || c == ':') return false;
        if (c == '.') {
            if (path.size() - i != 4) return false;
            std::string ext = path.substr(i);
            for (auto& ch : ext) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            return ext == ".EXE";
        }
    }
    return false;
}

bool RepairZipFile(const std::string& sourcePath, const std::string& destinationPath, ReportList* reportList,
                   const ProgressReceiver& progress, const TSetting& setting, TRepairHost& host) {
    ZipRepairRun run(sourcePath, destinationPath, reportList, progress, setting, host);
    return run.Run();
}

}  // namespace qm::zip
