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
#include "zipengine/archive_comment.h"
#include "zipengine/central_collect.h"
#include "zipengine/central_output.h"
#include "zipengine/entry_log.h"
#include "zipengine/exe_stub.h"
#include "zipengine/fbstream64.h"
#include "zipengine/gap_recovery.h"
#include "zipengine/messages.h"
#include "zipengine/scan_checks.h"
#include "zipengine/scan_pacer.h"
#include "zipengine/verify.h"
#include "zipengine/zip_records.h"

namespace qm::zip {

namespace {

// An entry's data as a view's length: a 64-bit size past what a file can
// hold is only ever cut short by the source's end.
int64_t DataLength(const TLocalEntry& entry) {
    return static_cast<int64_t>(std::min<uint64_t>(entry.CompressedSize, INT64_MAX));
}

class ZipRepairRun {
public:
    ZipRepairRun(std::unique_ptr<TFileBufferedStream64> source, std::unique_ptr<TBufferedOutputStream64> output,
                 bool withReport, const RepairOptions& setting, RepairHost& host)
        : srcPath_(source->FileName()),
          dstPath_(output->FileName()),
          withReport_(withReport),
          setting_(setting),
          host_(host),
          source_(std::move(source)),
          output_(std::move(output)) {}

    bool Run();

private:
    void Progress(uint8_t value, ProgressCode code) { SendProgress(host_, value, code); }
    void Log(const std::string& text) { host_.AddLogLine(text); }

    // The steps of a run, in their order.
    void MeasureSource();
    void LogRunHead();
    void CollectCrossReferences();
    void ScanEntries();
    void FinishArchive();
    void CloseAll();
    // Raises when the source was found smaller than at the start: what was
    // read of it since may be nothing of the archive.
    void CheckSourceWhole() const;
    // Raises when the source's modification time moved since the start
    // while its size stayed: a file rewritten in place. Two system calls, so
    // only between the passes and before the output takes its name.
    void CheckSourceUnmodified() const;

    // The steps of one entry after its signature, in their order; false
    // ends the scan.
    bool ProcessEntry(int64_t headerStart);
    void AddStubBeforeFirstEntry(int64_t headerStart);
    bool TakeNameOfCentralAt(TLocalEntry& entry, int64_t headerStart);
    bool SkipUnlisted(const TLocalEntry& entry, int64_t dataStart);
    void CompleteSizes(TLocalEntry& entry, int64_t dataStart, const TCentralEntry* central);
    void VerifyAndWrite(TLocalEntry& entry, int64_t dataStart, const TCentralEntry* central, bool headerDamaged,
                        bool nameTaken, bool sizeCutToNothing);
    void EndDataAtNextHeader(TLocalEntry& entry, int64_t dataStart, bool verified);
    void RecoverGapBefore(int64_t headerStart, const std::vector<uint8_t>& name);
    void RememberAsPrevious(int64_t headerStart, int64_t dataEnd, std::vector<uint8_t> name);
    void EndSkippedRun();

    TScanPacer::RunClock pumpClock_;  // one pump interval for every loop of the run
    const std::string srcPath_;       // the names the log and the stub's choice go by
    const std::string dstPath_;
    bool withReport_;  // report rows go to the host
    const RepairOptions& setting_;
    RepairHost& host_;

    std::unique_ptr<TFileBufferedStream64> source_;
    std::unique_ptr<TBufferedOutputStream64> output_;
    TWrittenEntryList written_;   // entries written so far, in output order
    TStubCoverage stubCoverage_;  // of the entries written behind our own stub
    // Cross-reference lists, only with CrossRef on. The marks read their
    // values through source_'s handle, so they are only used while it is open.
    std::unique_ptr<TSignatureMarkList> marks_;
    std::unique_ptr<TCentralEntryList> centrals_;
    TListedDirectory listed_;              // the source's own directory, when whole
    std::vector<uint8_t> archiveComment_;  // of the source's end record, with CrossRef on
    int64_t sourceSize_ = 0;
    int64_t sourceModified_ = -1;  // the source's modification time at the start, -1 unknown
    int entryNumber_ = 0;          // every signature found and every gap entry rebuilt
    // The entry handled before the current one.
    int64_t prevEnd_ = 0;
    int64_t prevLength_ = 0;
    std::vector<uint8_t> prevName_;
    std::vector<uint8_t> spareName_;  // room for the next entry's name
    TCentralEntry central_;           // the current entry's central record, when it has one
    TZipScratch scratch_;             // this run's header, record and decode buffers
    // Headers skipped one after the other for the same reason: the first is
    // logged in full, the others counted, so that a file of nothing but
    // signatures makes a log the size of what was found, not of the file.
    struct TSkippedRun {
        std::string reason;  // empty: no run open
        uint64_t more = 0;   // skipped after the first, not logged
        int64_t first = 0;   // offsets of the first and last of those
        int64_t last = 0;
        int firstNumber = 0;  // the entry number of the first of those
    } skipped_;
};

bool ZipRepairRun::Run() {
    bool result = false;
    try {
        MeasureSource();
        LogRunHead();
        CollectCrossReferences();
        CheckSourceWhole();
        CheckSourceUnmodified();
        ScanEntries();
        FinishArchive();
        CheckSourceWhole();
        CheckSourceUnmodified();
        // An archive without entries never replaces the destination.
        if (!written_.Empty()) {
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

// The source's size, taken once: bytes appended during the run are not read.
void ZipRepairRun::MeasureSource() {
    sourceSize_ = GetSize(*source_);
    sourceModified_ = source_->Files().ModifiedNs(source_->Handle());
    written_.BindSource(source_.get());
}

void ZipRepairRun::CheckSourceWhole() const {
    const int64_t now = source_->ShrunkTo();
    if (now >= 0)
        throw EAppError(Format(text::kSourceChanged, {static_cast<uint64_t>(now), static_cast<uint64_t>(sourceSize_)}));
}

void ZipRepairRun::CheckSourceUnmodified() const {
    if (sourceModified_ < 0) return;
    // A file that grew was appended to (a download still running): its
    // first bytes, all the run reads, are taken as they stood.
    platform::FileSystem& files = source_->Files();
    if (files.SizeOf(source_->Handle()) != sourceSize_) return;
    if (files.ModifiedNs(source_->Handle()) != sourceModified_) throw EAppError(text::kSourceRewritten);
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
    host_.ReportPosition({RunPhase::ReadingDirectory, 0, sourceSize_, -1});  // no entry is written in this pass
    Log(text::kCollectCentral);
    host_.AddSeparator();
    marks_ = std::make_unique<TSignatureMarkList>();
    centrals_ = std::make_unique<TCentralEntryList>();
    CollectCentralHeaders(*source_, *marks_, *centrals_, host_);
    listed_.Find(*source_, sourceSize_, *centrals_);
    archiveComment_ = ReadArchiveComment(*source_, sourceSize_);
}

// Searches the source from its start for local header signatures and
// rebuilds each entry found, until the end of the source, a Stop request or
// a local header cut short.
void ZipRepairRun::ScanEntries() {
    SetPosition(*source_, 0);
    SetPosition(*output_, 0);
    entryNumber_ = 0;
    TScanPacer pacer(host_, sourceSize_);
    host_.ReportPosition({RunPhase::Scanning, 0, sourceSize_, 0});
    const uint32_t sig = kLocalHeaderSig;
    for (;;) {
        if (host_.AbortRequested()) return;
        CheckSourceWhole();
        ScanResult r = source_->FindSignature(&sig, 1, kScanChunk);
        if (r == ScanResult::EndOfData) return;
        if (r == ScanResult::Found) {
            int64_t headerStart = GetPosition(*source_);
            SetPosition(*source_, headerStart + 4);
            if (!ProcessEntry(headerStart)) return;
        }
        pacer.PumpAndReport(GetPosition(*source_), RunPhase::Scanning, static_cast<int64_t>(written_.Size()));
    }
}

// The fresh central directory for every entry written, the paddings of a
// self-extracting output, and the end of the scan phase.
void ZipRepairRun::FinishArchive() {
    EndSkippedRun();
    stubCoverage_.Warn(host_);
    host_.ReportPosition(
        {RunPhase::WritingDirectory, GetPosition(*source_), sourceSize_, static_cast<int64_t>(written_.Size())});
    Log(text::kWriteCentral);
    // A stop has already ended the scan; the directory still lists every
    // entry written, so that the entries kept stay readable.
    WriteCentralDirectory(*output_, written_, setting_, host_, OnStop::ListEveryEntry, archiveComment_);
    AddPaddings(*source_, srcPath_, *output_, dstPath_, setting_, host_);
    // A write the file takes short raises here, before the run can count
    // as a success.
    output_->Flush();
    marks_.reset();
    centrals_.reset();
    Progress(100, ProgressCode::EndPhase);
}

// Whichever way the run ended: files closed, lists dropped, the progress
// bar back at zero.
void ZipRepairRun::CloseAll() {
    output_.reset();
    source_.reset();
    written_.Clear();
    marks_.reset();
    centrals_.reset();
    Progress(0, ProgressCode::SetBase);
}

bool ZipRepairRun::ProcessEntry(int64_t headerStart) {
    ++entryNumber_;
    const int64_t afterSignature = headerStart + 4;
    TLocalEntry entry;
    // The name bytes of the entry before the previous one are no longer
    // needed: their room takes this entry's name.
    entry.Name.swap(spareName_);
    entry.Name.clear();
    bool headingDue = false;  // the entry's heading lines are still to be logged
    try {
        if (entryNumber_ == 1 && HasExeExtension(dstPath_)) AddStubBeforeFirstEntry(headerStart);
        headingDue = true;
        const char* reason = "";
        const HeaderStatus status = ReadLocalHeader(*source_, headerStart, entry, &reason, scratch_);
        if (status == HeaderStatus::Impossible && !skipped_.reason.empty() && skipped_.reason == reason) {
            if (skipped_.more++ == 0) {
                skipped_.first = headerStart;
                skipped_.firstNumber = entryNumber_;
            }
            skipped_.last = headerStart;
            SetPosition(*source_, afterSignature);
            return true;
        }
        EndSkippedRun();
        LogEntryHeading(host_, text::kStartProcessing, entryNumber_);
        headingDue = false;
        switch (status) {
            case HeaderStatus::CutShort:
                // A fixed part cut short can only be the end of the source:
                // the scan stops.
                Log(text::kLocalHeaderCorrupted);
                host_.AddSeparator();
                return false;
            case HeaderStatus::Impossible:
                // Nothing of a header that cannot be true is taken: the
                // search goes on right after its signature.
                Log(Format(text::kLocalHeaderImpossible, {std::string(reason)}));
                host_.AddSeparator();
                skipped_.reason = reason;
                SetPosition(*source_, afterSignature);
                return true;
            case HeaderStatus::ReadExtraDamaged:
                // The name, the fixed part and the data are the entry's;
                // only the damaged block is left out of its extra field.
                Log(text::kExtraBlockDropped);
                break;
            case HeaderStatus::Read: break;
        }
        const bool nameTaken = entry.Name.empty() && TakeNameOfCentralAt(entry, headerStart);
        if (entry.Name.empty()) {
            // Readers cannot extract an entry without a name, and some
            // show it under the name before it: nothing of it is taken.
            Log(Format(text::kLocalHeaderImpossible, {std::string(text::kReasonEmptyName)}));
            host_.AddSeparator();
            SetPosition(*source_, afterSignature);
            return true;
        }
        entry.ApplyZip64Extra();
        if (host_.LogLinesWanted()) LogEntryName(host_, entry.NameText());
        const int64_t dataStart = GetPosition(*source_);
        // The central record of the entry: the one that lists it in a
        // whole directory, else the first of its name; looked up once.
        const TCentralEntry* central = nullptr;
        if (centrals_) {
            int i = listed_.Whole() ? listed_.RecordAt(headerStart) : -1;
            if (i < 0 && listed_.Whole() && SkipUnlisted(entry, dataStart)) return true;
            entry.ListedIndex = i;
            if (i < 0) i = FindCentralEntryByName(entry.Name, *centrals_);
            if (i >= 0) {
                central_ = (*centrals_)[static_cast<size_t>(i)];
                central = &central_;
            }
        }
        const uint64_t statedSize = entry.CompressedSize;
        CompleteSizes(entry, dataStart, central);
        VerifyAndWrite(entry, dataStart, central, status == HeaderStatus::ReadExtraDamaged, nameTaken,
                       statedSize != 0 && entry.CompressedSize == 0);
        const int64_t dataEnd = EndWithin(dataStart, entry.CompressedSize, sourceSize_);
        written_.Append(entry);
        stubCoverage_.Note(entry);
        std::vector<uint8_t> name = std::move(entry.Name);
        LogEntryFinished(host_, entryNumber_);
        RecoverGapBefore(headerStart, name);
        RememberAsPrevious(headerStart, dataEnd, std::move(name));
        host_.AddSeparator();
    } catch (const EAppError& e) {
        if (headingDue) {
            EndSkippedRun();
            LogEntryHeading(host_, text::kStartProcessing, entryNumber_);
        }
        SetPosition(*source_, afterSignature);
        Log(Format(text::kEntryFailed, {entryNumber_, std::string(e.what())}));
        host_.AddSeparator();
    }
    return true;
}

// A self-extracting output gets its stub in front of the first entry; after
// an error here no stub is written any more.
void ZipRepairRun::AddStubBeforeFirstEntry(int64_t headerStart) {
    if (AddExeStub(*source_, srcPath_, *output_, headerStart, setting_, host_)) stubCoverage_.Arm();
    host_.AddSeparator();
}

// A local header whose name is gone takes the name of the central record
// that points at it, in the source's own offsets: those of the entry
// before it, where its central record tells them, else the file's. False
// when no record points there.
bool ZipRepairRun::TakeNameOfCentralAt(TLocalEntry& entry, int64_t headerStart) {
    if (!centrals_) return false;
    int64_t shift = 0;  // source position less the records' offset
    const int prev = prevName_.empty() ? -1 : FindCentralEntryByName(prevName_, *centrals_);
    if (prev >= 0)
        shift =
            (prevEnd_ - prevLength_) - static_cast<int64_t>(centrals_->LocalHeaderOffset(static_cast<size_t>(prev)));
    const int64_t offset = headerStart - shift;
    if (offset < 0) return false;
    const int i = centrals_->FindLastWithOffsetIn(static_cast<uint64_t>(offset), static_cast<uint64_t>(offset) + 1);
    if (i < 0) return false;
    const TCentralEntry record = (*centrals_)[static_cast<size_t>(i)];
    // A name shared with another record would take that record's values.
    if (record.Name.empty() || FindCentralEntryByName(record.Name, *centrals_) != i) return false;
    Log(Format(text::kFixEmptyName,
               {std::string(record.Name.begin(), record.Name.end()), static_cast<uint64_t>(offset)}));
    entry.Name = record.Name;
    entry.NameLength = static_cast<uint16_t>(record.Name.size());
    return true;
}

// A local header that the source's whole directory does not list: a stale
// copy when the directory lists another header of its name (an archive
// rewritten in place, whose readers take the listed one), left out and
// its data passed over; else an entry of its own, kept. True when left out.
bool ZipRepairRun::SkipUnlisted(const TLocalEntry& entry, int64_t dataStart) {
    if (!listed_.ListsName(entry.Name, *centrals_)) {
        Log(text::kHeaderNotListed);
        return false;
    }
    Log(text::kStaleHeader);
    host_.AddSeparator();
    SetPosition(*source_, EndWithin(dataStart, entry.CompressedSize, sourceSize_));
    return true;
}

// Zero values of the local header are filled from the cross-reference
// lists, or a streamed entry's from the source itself, before the sizes are
// logged; a compressed size reaching past the
// source's end is then cut to what the source holds, and sizes the entry's
// records disagree on are settled by its data.
void ZipRepairRun::CompleteSizes(TLocalEntry& entry, int64_t dataStart, const TCentralEntry* central) {
    if (setting_.CrossRef)
        CrossCheckWithCentral(entry, central, marks_.get(), dataStart);
    else
        CompleteStreamedEntry(entry, *source_, dataStart, scratch_);
    LogEntrySizes(host_, entry.CompressedSize, entry.UncompressedSize);
    AdjustCompressedSize(entry, sourceSize_ - dataStart, setting_, host_);
    SettleCompressedSize(entry, central, *source_, dataStart, setting_, host_, scratch_);
}

// Creating the view carries the search past the entry's data; verification
// may pull it back. An entry without data is checked by its values alone
// (sizeCutToNothing: the size it stated was cut to 0). An entry whose name
// was taken from its central record (nameTaken) is mended, and its header
// as damaged as one whose extra field broke (headerDamaged). The entry is then
// written with its data as stored, up to the next header when the search
// resumes inside it.
void ZipRepairRun::VerifyAndWrite(TLocalEntry& entry, int64_t dataStart, const TCentralEntry* central,
                                  bool headerDamaged, bool nameTaken, bool sizeCutToNothing) {
    int64_t resume = -1;  // where the search goes on, when verification decided it
    if (entry.CompressedSize != 0 && (setting_.FixCRC || setting_.ScanBackward)) {
        TStreamView view(source_.get(), DataLength(entry), dataStart);
        CrcWitness witness = WitnessOf(entry, central, *source_, dataStart);
        witness.headerDamaged = headerDamaged || nameTaken;
        // Verification may shorten a streamed entry's data to its stream.
        const uint64_t declared = entry.CompressedSize;
        TVerifyResult r =
            VerifyAndReport(entry, view, witness, setting_, host_, withReport_, scratch_.decode, nameTaken);
        // Resume right after the data the decoder could use: a header
        // that a wrong compressed size had hidden is found.
        if (setting_.ScanBackward && r.ConsumedBytes < static_cast<int64_t>(declared))
            SetPosition(*source_, std::min(dataStart + r.ConsumedBytes, sourceSize_));
        EndDataAtNextHeader(entry, dataStart, DataMatchesCrc(entry, r));
        resume = GetPosition(*source_);
    } else if (setting_.FixCRC || setting_.ScanBackward) {
        // Nothing to decode: the entry's values alone must hold together.
        CheckEmptyEntry(entry, WitnessOf(entry, central, *source_, dataStart), sizeCutToNothing || nameTaken, setting_,
                        host_, withReport_);
    }
    TStreamView view(source_.get(), DataLength(entry), dataStart);
    if (resume >= 0) SetPosition(*source_, resume);
    entry.LocalHeaderOffset = static_cast<uint64_t>(GetPosition(*output_));
    WriteLocalHeader(*output_, entry, scratch_);
    if (entry.CompressedSize != 0) {
        // A long copy keeps the window live and the gauge moving; the
        // verification may have carried it past these bytes already.
        TScanPacer pacer(host_, sourceSize_);
        view.CopyTo(*output_, [&](int64_t copied) { pacer.PumpAndReport(dataStart + copied, RunPhase::Scanning); });
    }
    WriteDataDescriptor(*output_, entry);
}

// Data that does not verify must not hide an entry whose header lies inside
// it: the search resumes at its start. Wherever the search resumes inside
// the declared data, the written data ends at the next header found there,
// so that no byte of the source is written twice as entry data.
void ZipRepairRun::EndDataAtNextHeader(TLocalEntry& entry, int64_t dataStart, bool verified) {
    const int64_t declaredEnd = EndWithin(dataStart, entry.CompressedSize, sourceSize_);
    if (!verified && NextPlausibleHeader(*source_, dataStart, declaredEnd, scratch_) >= 0)
        SetPosition(*source_, dataStart);
    const int64_t resume = GetPosition(*source_);
    if (resume >= declaredEnd) return;
    const int64_t next = NextPlausibleHeader(*source_, resume, declaredEnd, scratch_);
    if (next < 0) return;
    const auto cut = static_cast<uint32_t>(next - dataStart);
    Log(Format(text::kAdjustCompressedSize, {entry.CompressedSize, cut}));
    entry.CompressedSize = cut;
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
        RecoverGapEntry(gap, *source_, *output_, entryNumber_, withReport_, *centrals_, setting_, host_, scratch_);
    if (rebuilt) {
        written_.Append(*rebuilt);
        stubCoverage_.Note(*rebuilt);
    }
}

// The next gap test measures from where the search resumes after this entry,
// or from the end of the data written for it when the search resumes inside
// that data: bytes already written are no gap.
void ZipRepairRun::RememberAsPrevious(int64_t headerStart, int64_t dataEnd, std::vector<uint8_t> name) {
    prevEnd_ = std::max(GetPosition(*source_), dataEnd);
    prevLength_ = prevEnd_ - headerStart;
    spareName_ = std::move(prevName_);
    prevName_ = std::move(name);
}

// The count of a run of skipped headers, once it has ended. A single one
// after the first is logged as the first was: a line for a line.
void ZipRepairRun::EndSkippedRun() {
    if (skipped_.more == 1) {
        LogEntryHeading(host_, text::kStartProcessing, skipped_.firstNumber);
        Log(Format(text::kLocalHeaderImpossible, {skipped_.reason}));
        host_.AddSeparator();
    } else if (skipped_.more > 1) {
        Log(Format(text::kMoreSkipped,
                   {skipped_.more, static_cast<uint64_t>(skipped_.first), static_cast<uint64_t>(skipped_.last)}));
        host_.AddSeparator();
    }
    skipped_ = TSkippedRun{};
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

bool RepairZipStreams(std::unique_ptr<TFileBufferedStream64> source, std::unique_ptr<TBufferedOutputStream64> output,
                      bool withReport, const RepairOptions& setting, RepairHost& host) {
    ZipRepairRun run(std::move(source), std::move(output), withReport, setting, host);
    return run.Run();
}

bool RepairZipFile(const std::string& sourcePath, const std::string& destinationPath, bool withReport,
                   const RepairOptions& setting, RepairHost& host) {
    std::unique_ptr<TFileBufferedStream64> source;
    std::unique_ptr<TBufferedOutputStream64> output;
    try {
        // Source first, held with writers denied, so that a destination
        // naming the same file cannot be created over it.
        source = std::make_unique<TFileBufferedStream64>(sourcePath, setting.BufSize, kModeRead | kShareDenyWrite);
        output = std::make_unique<TBufferedOutputStream64>(destinationPath);
    } catch (const EAppError& e) {
        // As a run that fails later: the error shown, the files closed, the
        // bar back at zero.
        host.ShowErrorBox(e.what());
        source.reset();
        SendProgress(host, 0, ProgressCode::SetBase);
        return false;
    }
    return RepairZipStreams(std::move(source), std::move(output), withReport, setting, host);
}

}  // namespace qm::zip
