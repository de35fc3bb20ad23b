// RepairZipFile: the scan that rebuilds a damaged ZIP archive.
//
// The search position after an entry is decided in this order: creating the
// data view carries it past the declared data, the backward scan may pull it
// back to where decodable data ends, and reading through the view for
// verifying and copying never moves it.
#include "zipengine/repair_zip.h"

#include <algorithm>
#include <memory>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/os_file.h"
#include "platform/text_format.h"
#include "zipengine/central_collect.h"
#include "zipengine/central_output.h"
#include "zipengine/exe_stub.h"
#include "zipengine/gap_recovery.h"
#include "zipengine/verify.h"
#include "zipengine/fbstream64.h"
#include "zipengine/zip_records.h"

namespace qm::zip {

namespace {

constexpr uint64_t kPumpIntervalMs = 200;
// Positions searched between two looks at the stop flag and the clock.
constexpr int64_t kScanChunk = 64 * 1024;

class ZipRepairRun {
public:
    ZipRepairRun(const std::string& src, const std::string& dst, ReportList* report, const ProgressReceiver& progress,
                 const TSetting& setting, TRepairHost& host)
        : srcPath_(src), dstPath_(dst), report_(report), progress_(progress), setting_(setting), host_(host) {}

    bool Run();

private:
    void Progress(uint8_t value, uint8_t code) {
        if (progress_) progress_(value, code);
    }
    uint8_t Percent(int64_t position) const {
        if (sourceSize_ <= 0) return 0;
        int64_t p = (position * 200 / sourceSize_ + 1) / 2;  // rounded to the nearest integer
        return static_cast<uint8_t>(std::clamp<int64_t>(p, 0, 100));
    }
    void ProgressStep();
    void Scan();
    // Steps of one entry after its signature; false ends the scan.
    bool ProcessEntry(int64_t headerStart);
    void Log(const std::string& text) { host_.AddLogLine(text); }

    const std::string& srcPath_;
    const std::string& dstPath_;
    ReportList* report_;
    const ProgressReceiver& progress_;
    const TSetting& setting_;
    TRepairHost& host_;

    std::unique_ptr<TFileBufferedStream64> source_;
    std::unique_ptr<TCheckedFileStream64> output_;
    TLocalEntryList written_;   // entries written so far, in output order
    // Cross-reference lists, only with CrossRef on. The marks read their
    // values through source_'s handle, so they are only used while it is open.
    std::unique_ptr<TSignatureMarkList> marks_;
    std::unique_ptr<TCentralEntryList> centrals_;
    int64_t sourceSize_ = 0;
    int entryNumber_ = 0;       // every signature found and every gap entry rebuilt
    uint64_t lastTick_ = 0;     // time of the last progress step
    // The entry handled before the current one.
    int64_t prevEnd_ = 0;
    int64_t prevLength_ = 0;
    std::vector<uint8_t> prevName_;
};

void ZipRepairRun::ProgressStep() {
    uint64_t now = platform::TickCountMs();
    if (now - lastTick_ > kPumpIntervalMs) {
        lastTick_ = now;
        host_.ProcessMessages();
        Progress(Percent(GetPosition(*source_)), 2);
    }
}

bool ZipRepairRun::Run() {
    bool result = false;
    try {
        // 1. Source first, held with writers denied, so that a destination
        //    naming the same file cannot be created over it.
        source_ = std::make_unique<TFileBufferedStream64>(srcPath_, setting_.BufSize, kModeRead | kShareDenyWrite);
        output_ = std::make_unique<TCheckedFileStream64>(dstPath_, kModeCreate);
        sourceSize_ = GetSize(*source_);
        // 2.
        Progress(0, 0);
        Log(Format("File to be repaired: '%s'; File size = %.0n bytes", {srcPath_, static_cast<double>(sourceSize_)}));
        Log(Format("Output fixed file as: '%s'", {dstPath_}));
        host_.AddSeparator();
        // 3.
        if (setting_.CrossRef) {
            Progress(2, 1);
            Log("Collect central header informations ...");
            host_.AddSeparator();
            marks_ = std::make_unique<TSignatureMarkList>();
            centrals_ = std::make_unique<TCentralEntryList>();
            CollectCentralHeaders(*source_, *marks_, *centrals_, progress_, host_);
        } else {
            Progress(1, 1);
        }
        // 4.
        SetPosition(*source_, 0);
        SetPosition(*output_, 0);
        entryNumber_ = 0;
        lastTick_ = platform::TickCountMs();
        Scan();
        // 21.
        Log("Write central directory structure ...");
        WriteCentralDirectory(*output_, written_, setting_, host_);
        // 22.
        AddPaddings(*source_, srcPath_, *output_, dstPath_, setting_, host_);
        // 23.
        marks_.reset();
        centrals_.reset();
        // 24.
        Progress(100, 3);
        result = !written_.empty();
    } catch (const EAppError& e) {
        host_.ShowErrorBox(e.what());
        result = false;
    } catch (const EWriteFailed& e) {
        host_.ShowErrorBox(e.what());
        result = false;
    }
    // 25. Whichever way the run ended.
    output_.reset();
    source_.reset();
    written_.clear();
    marks_.reset();
    centrals_.reset();
    Progress(0, 0);
    return result;
}

void ZipRepairRun::Scan() {
    const uint32_t sig = kLocalHeaderSig;
    for (;;) {
        // 5.
        if (host_.AbortRequested()) return;
        ScanResult r = source_->FindSignature(&sig, 1, kScanChunk);
        if (r == ScanResult::EndOfData) return;
        if (r == ScanResult::Found) {
            int64_t headerStart = GetPosition(*source_);
            SetPosition(*source_, headerStart + 4);
            if (!ProcessEntry(headerStart)) return;
        }
        // 20.
        ProgressStep();
    }
}

bool ZipRepairRun::ProcessEntry(int64_t headerStart) {
    // 7.
    ++entryNumber_;
    const int64_t afterSignature = headerStart + 4;
    auto entry = std::make_unique<TLocalEntry>();
    try {
        // 8. A self-extracting output gets its stub in front of the first
        // entry; after an error here no stub is written any more.
        if (entryNumber_ == 1 && HasExeExtension(dstPath_)) {
            AddExeStub(*source_, srcPath_, *output_, headerStart, setting_, host_);
            host_.AddSeparator();
        }
        // 9.
        Log(Format("Start processing file (No.%d) ...", {entryNumber_}));
        Log("Collect detailed information ...");
        uint8_t fixed[local::kFixedSize];
        if (source_->Read(fixed, local::kFixedSize) < static_cast<int32_t>(local::kFixedSize)) {
            Log("Local header is corrupted, stop repairing the current file.");
            host_.AddSeparator();
            return false;
        }
        entry->ReadFixed(fixed);
        // 10. A name or extra field cut short abandons the entry silently.
        entry->Name.resize(entry->NameLength);
        entry->Extra.resize(entry->ExtraLength);
        if (source_->Read(entry->Name.data(), entry->NameLength) < entry->NameLength ||
            source_->Read(entry->Extra.data(), entry->ExtraLength) < entry->ExtraLength) {
            SetPosition(*source_, afterSignature);
            return true;
        }
        Log(Format("File Name: %s", {entry->NameText()}));
        const int64_t dataStart = GetPosition(*source_);
        // 11.
        if (setting_.CrossRef) CrossCheckLocalEntry(*entry, centrals_.get(), marks_.get(), dataStart);
        Log(Format("Compressed Size: %u", {entry->CompressedSize}));
        Log(Format("Uncompressed Size: %u", {entry->UncompressedSize}));
        // 12.
        if (setting_.AdjustSize && static_cast<int64_t>(entry->CompressedSize) > sourceSize_ - dataStart) {
            uint32_t cut = static_cast<uint32_t>(sourceSize_ - dataStart);
            Log(Format("Adjust compressed size: %u -> %u", {entry->CompressedSize, cut}));
            entry->CompressedSize = cut;
        }
        // 13. Creating the view carries the search past the entry's data.
        TStreamView view(source_.get(), entry->CompressedSize, dataStart);
        // 14.
        if (entry->CompressedSize != 0) {
            if (setting_.FixCRC || setting_.ScanBackward) {
                TVerifyResult r = VerifyAndReport(*entry, view, setting_, host_, report_ != nullptr);
                // Resume right after the data the decoder could use: a header
                // that a wrong compressed size had hidden is found.
                if (setting_.ScanBackward && r.ConsumedBytes < static_cast<int64_t>(entry->CompressedSize))
                    SetPosition(*source_, std::min(dataStart + r.ConsumedBytes, sourceSize_));
            }
            view.Seek(0, kFromBeginning);
        }
        // 15.
        entry->LocalHeaderOffset = static_cast<uint64_t>(GetPosition(*output_));
        WriteLocalHeader(*output_, *entry);
        if (entry->CompressedSize != 0) view.CopyTo(*output_);
        WriteDataDescriptor(*output_, *entry);
        // 16.
        std::vector<uint8_t> name = entry->Name;
        written_.push_back(std::move(entry));
        Log(Format("Finish processing file (No.%d).", {entryNumber_}));
        // 17. The gap test, made after the entry itself has been written.
        if (setting_.CrossRef && setting_.RepairGap && headerStart > prevEnd_ && centrals_) {
            host_.AddSeparator();
            Log("Find gap between two files, processing it ...");
            GapContext gap{name, prevName_, prevEnd_, prevLength_, headerStart};
            auto rebuilt = RecoverGapEntry(gap, *source_, *output_, entryNumber_, report_ != nullptr, *centrals_,
                                           setting_, host_);
            if (rebuilt) written_.push_back(std::move(rebuilt));
        }
        // 18.
        prevEnd_ = GetPosition(*source_);
        prevLength_ = prevEnd_ - headerStart;
        prevName_ = std::move(name);
        // 19.
        host_.AddSeparator();
    } catch (const EAppError& e) {
        SetPosition(*source_, afterSignature);
        Log(Format("Error occurs when processing file (No.%d): %s. Skip it.", {entryNumber_, std::string(e.what())}));
        host_.AddSeparator();
    }
    return true;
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
