/*
 * Puts a decompression step before the TAR engine and a compression step after it.
 * RunThroughCompression looks for compressed data in the source; if there is none, the engine runs
 * on the source directly. Otherwise Decompress fills a scratch file through SparseSink and
 * collects the breaks and verified spans, the engine repairs that copy while RenamingHost rewrites
 * its messages, and Recompress sends the result through DescriptorSink to the destination. The
 * scratch files are passed on by name, so the ScratchFile objects must outlive the engine's run.
 * Failures are reported where they occur, and the callers only see false.
 */
#include "programs/MWN/mwn_compressed.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "compression/compressed_output.h"
#include "compression/compressed_tar.h"
#include "platform/atomic_output.h"
#include "platform/os_file.h"
#include "platform/temp_file.h"
#include "platform/text_format.h"

namespace qm::mwn {
namespace {

namespace cz = compression;

// The log's texts for a compressed source.
constexpr const char* kCompressedSource =
    "The file to be repaired is %s compressed (%.0n bytes): the TAR archive inside it is repaired from a decompressed "
    "copy.";
constexpr const char* kJunkBefore = "The %s data starts at offset %.0n: the %.0n bytes before it are no part of it.";
// The arguments are the compression's name, the length, the offset and the reason, so the length
// comes before the offset.
constexpr const char* kSkippedSpan = "%s: %.0n compressed bytes passed over at offset %.0n (%s).";
constexpr const char* kSuspectData =
    "%s: %.0n bytes decompressed before the damage at offset %.0n could not be checked; members among them may be "
    "damaged.";
constexpr const char* kStreamCut = "%s: the compressed data ends before its end: the file was cut short.";
constexpr const char* kDecompressed = "Decompressed: %.0n bytes of TAR archive.";
constexpr const char* kNoTarInside = "The %s compressed data holds no TAR archive.";
constexpr const char* kRecompressed = "The fixed file is %s compressed, as the source was: %.0n bytes.";
constexpr const char* kTempFailed = "Cannot write the decompressed copy to the temporary folder %s: %s";
constexpr const char* kCompressFailed = "Cannot write to file %s: %s";
constexpr const char* kReadFailed = "Cannot read the file to be repaired: %s";
constexpr const char* kDecompressedName = "%s (decompressed)";

// Threads for compressing: the machine's cores, at most eight.
unsigned CompressThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

// A file in the temporary folder, registered so that a signal removes it,
// removed when this ends.
class ScratchFile {
public:
    // The guard lives until the constructor returns, so it spans both creating the file and
    // registering it; a signal between the two would otherwise leave a file that nobody removes.
    // If creation fails, path_ stays empty and nothing is registered, which Decompress checks for.
    ScratchFile() {
        platform::TerminationSignalsHeld held;
        path_ = platform::CreateUniqueTempFile(platform::TempDirectory(), "mwn-");
        if (!path_.empty()) platform::RegisterTempFile(path_);
    }
    // The file is unlinked before it is unregistered: in the other order, a signal between the two
    // steps would leave it behind.
    ~ScratchFile() {
        if (path_.empty()) return;
        ::unlink(path_.c_str());
        platform::UnregisterTempFile(path_);
    }
    // A copy would own the same path, and the first of the two to end would delete the file under
    // the other.
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Decompressed bytes to the scratch file, runs of zeros as holes: a
// small archive that expands to gigabytes of zeros takes no disk.
class SparseSink : public cz::OutputSink {
public:
    explicit SparseSink(int handle) : handle_(handle) {}
    // Input is cut at page boundaries of the output, not of the buffer, and only a whole page can
    // become a hole. With offset_ at 4000 and 5000 bytes to put, the pieces are 96 bytes
    // (written), 4096 bytes (tested for zeros) and 808 bytes (written).
    bool Put(const uint8_t* data, size_t count) override {
        constexpr size_t kPage = 4096;
        size_t i = 0;
        while (i < count) {
            const size_t n = std::min(kPage - static_cast<size_t>(offset_ % kPage), count - i);
            bool zero = n == kPage;
            // The test runs only on a full page of 4096 bytes, so steps of 8 end exactly at its
            // end. memcpy is used because data + i need not be aligned for a 64-bit read.
            for (size_t k = 0; zero && k < n; k += 8) {
                uint64_t v;
                std::memcpy(&v, data + i + k, 8);
                zero = v == 0;
            }
            // A page of zeros only advances offset_; the next write seeks past it, and the gap
            // reads back as zeros.
            if (!zero && !WriteAt(data + i, n)) return false;
            offset_ += n;
            i += n;
        }
        return true;
    }
    // Gives the file its full length (holes at its end included).
    bool Finish() { return platform::TruncateFile(handle_, static_cast<int64_t>(offset_)); }
    uint64_t Size() const { return offset_; }

private:
    bool WriteAt(const uint8_t* data, size_t count) {
        // The seek is needed before each write, because pages skipped since the last one did not
        // move the file position.
        if (platform::SeekFile(handle_, static_cast<int64_t>(offset_), SEEK_SET) < 0) return false;
        const int64_t n = platform::WriteFile(handle_, data, count);
        if (n == static_cast<int64_t>(count)) return true;
        // A short write sets no errno, so it is reported as a full disk; otherwise the error box
        // would show a stale reason.
        if (n >= 0) errno = ENOSPC;
        return false;
    }

    int handle_;
    uint64_t offset_ = 0;
};

// Passes compressed bytes to the atomic output's handle. A short write is continued from where it
// stopped, and NoteWritten is called only once the whole block is in.
class DescriptorSink : public cz::OutputSink {
public:
    explicit DescriptorSink(platform::AtomicOutput& out) : out_(out) {}
    bool Put(const uint8_t* data, size_t count) override {
        size_t done = 0;
        while (done < count) {
            const int64_t n = out_.Files().Write(out_.Handle(), data + done, count - done);
            // A write of 0 bytes must end the loop too, since done would never advance.
            if (n <= 0) {
                if (n == 0) errno = ENOSPC;
                return false;
            }
            done += static_cast<size_t>(n);
        }
        out_.NoteWritten(static_cast<int64_t>(count));
        return true;
    }

private:
    platform::AtomicOutput& out_;
};

// The engine's messages, with the scratch files' names replaced by the
// names the user knows.
class RenamingHost final : public TRepairHost {
public:
    RenamingHost(TRepairFrontEnd& inner, std::string from, std::string to, std::string from2, std::string to2)
        : inner_(inner), from_{std::move(from), std::move(from2)}, to_{std::move(to), std::move(to2)} {}
    // Log lines and error boxes are searched for scratch names; report cells, headings and
    // left-out names pass through unchanged.
    void AddLogLine(const std::string& text) override { inner_.AddLogLine(Renamed(text)); }
    bool LogLinesWanted() override { return inner_.LogLinesWanted(); }
    void AddSeparator() override { inner_.AddSeparator(); }
    void ReportProgress(uint8_t value, uint8_t code) override { inner_.ReportProgress(value, code); }
    void AddReportRow(std::vector<std::string> cells, Verdict verdict) override {
        inner_.AddReportRow(std::move(cells), verdict);
    }
    bool AbortRequested() override { return inner_.AbortRequested(); }
    void ProcessMessages() override { inner_.ProcessMessages(); }
    void ShowErrorBox(const std::string& text) override { inner_.ShowErrorBox(Renamed(text)); }
    void SetProgress(int percent) override { inner_.SetProgress(percent); }
    void SetReportHeadings(std::vector<std::string> headings) override {
        inner_.SetReportHeadings(std::move(headings));
    }
    void NoteLeftOut(const std::string& name) override { inner_.NoteLeftOut(name); }

private:
    std::string Renamed(std::string text) const {
        for (size_t k = 0; k < 2; ++k) {
            // An empty name matches at every position, so with an empty replacement the loop below
            // would never end. The second pair is empty when the engine writes straight to the
            // destination.
            if (from_[k].empty()) continue;
            // The search resumes after the inserted text, so a replacement that itself contains
            // the scratch name is not replaced again.
            for (size_t at = text.find(from_[k]); at != std::string::npos; at = text.find(from_[k], at + to_[k].size()))
                text.replace(at, from_[k].size(), to_[k]);
        }
        return text;
    }
    TRepairFrontEnd& inner_;
    std::string from_[2];
    std::string to_[2];
};

// The source's compression, if it has one.
std::optional<cz::Detection> DetectSource(const std::string& source, uint64_t& size) {
    const int fd = platform::OpenFile(source, platform::OpenOptions{});
    if (fd < 0) return std::nullopt;  // the engine says why
    const int64_t length = platform::FileSizeOf(fd);
    std::optional<cz::Detection> found;
    // An empty file, or one whose size cannot be read, counts as not compressed and goes to the
    // engine as it is.
    if (length > 0) found = cz::DetectCompression(platform::SystemFiles(), fd, static_cast<uint64_t>(length));
    platform::CloseFile(fd);
    size = length > 0 ? static_cast<uint64_t>(length) : 0;
    return found;
}

// Rounds down: 2 of 3 gives 66, and 100 is reached only when done equals total. An empty total
// gives 0 instead of a division by zero.
int Percent(uint64_t done, uint64_t total) { return total == 0 ? 0 : static_cast<int>(done * 100 / total); }

// The Stop button and the signals arrive while the user interface handles
// its input: it is given the chance between chunks.
bool StopAsked(TRepairFrontEnd& frontEnd) {
    // Input is handled first, so that a Stop click waiting in the queue is seen by this same
    // check.
    frontEnd.ProcessMessages();
    return frontEnd.AbortRequested();
}

// Decompresses the source into the scratch file; false (with the reason
// logged) when nothing could be read or written.
bool Decompress(TRepairFrontEnd& frontEnd, const std::string& source, uint64_t size, const cz::Detection& found,
                const ScratchFile& scratch, bool& stopped, DecompressedSpans& spans) {
    const char* kind = cz::KindName(found.kind);
    const int in = platform::OpenFile(source, platform::OpenOptions{});
    platform::OpenOptions writing;
    writing.access = platform::Access::ReadWrite;
    const int out = scratch.Path().empty() ? -1 : platform::OpenFile(scratch.Path(), writing);
    if (in < 0 || out < 0) {
        const int error = errno;
        if (in >= 0) platform::CloseFile(in);
        frontEnd.ShowErrorBox(in < 0 ? Format(kReadFailed, platform::ErrorText(error))
                                     : Format(kTempFailed, platform::TempDirectory(), platform::ErrorText(error)));
        return false;
    }
    cz::ReadRequest request;
    request.handle = in;
    request.start = found.offset;
    request.size = size;
    request.stopRequested = [&] { return StopAsked(frontEnd); };
    request.progress = [&](uint64_t at) { frontEnd.SetProgress(Percent(at, size)); };
    SparseSink sink(out);
    const cz::ReadResult r = cz::ReadCompressed(found.kind, request, sink);
    // Saved at once, because Finish and the two closes may overwrite the errno that a failed write
    // left.
    const int writeError = errno;
    const bool finished = sink.Finish();
    platform::CloseFile(in);
    platform::CloseFile(out);
    for (const cz::SkippedSpan& span : r.skipped) {
        // Each span becomes a break for the engine, even one with no compressed bytes passed over.
        spans.breaks.push_back(RepairSourceBreak{span.suspectFrom, span.outputOffset, span.broken ? 1u : 0u, 0});
        if (span.length > 0) frontEnd.AddLogLine(Format(kSkippedSpan, kind, span.length, span.offset, span.reason));
        if (span.outputOffset > span.suspectFrom)
            frontEnd.AddLogLine(Format(kSuspectData, kind, span.outputOffset - span.suspectFrom, span.offset));
        // A span with neither skipped nor suspect bytes still gets a line, so that its reason is
        // logged. A span of length 0 with suspectFrom 1000 and outputOffset 1500 gets only the
        // line above, for 500 bytes.
        if (span.length == 0 && span.outputOffset == span.suspectFrom)
            frontEnd.AddLogLine(Format(kSkippedSpan, kind, span.length, span.offset, span.reason));
    }
    for (const cz::VerifiedSpan& v : r.verified) spans.verified.push_back(RepairSourceSpan{v.from, v.to});
    // A missing end is no failure: what was decompressed up to there still goes to the engine.
    if (r.status == cz::ReadStatus::Done && !r.endSeen) frontEnd.AddLogLine(Format(kStreamCut, kind));
    switch (r.status) {
        // A stop shows no error box, unlike the failures below.
        case cz::ReadStatus::Stopped: stopped = true; return false;
        case cz::ReadStatus::ReadFailed:
            frontEnd.ShowErrorBox(Format(kReadFailed, platform::ErrorText(r.error)));
            return false;
        case cz::ReadStatus::WriteFailed:
            frontEnd.ShowErrorBox(Format(kTempFailed, platform::TempDirectory(), platform::ErrorText(writeError)));
            return false;
        case cz::ReadStatus::Done: break;
    }
    // Without its final length the copy would lack any zero pages skipped at its end, so this
    // counts as a failed write.
    if (!finished) {
        frontEnd.ShowErrorBox(Format(kTempFailed, platform::TempDirectory(), platform::ErrorText(errno)));
        return false;
    }
    frontEnd.AddLogLine(Format(kDecompressed, sink.Size()));
    return true;
}

// Compresses the repaired archive into the destination.
bool Recompress(TRepairFrontEnd& frontEnd, const std::string& plain, const std::string& destination, cz::Kind kind) {
    const int in = platform::OpenFile(plain, platform::OpenOptions{});
    platform::AtomicOutput out;
    // The destination is opened only when the plain archive could be read.
    if (in < 0 || !out.Open(destination)) {
        const int error = errno;
        if (in >= 0) platform::CloseFile(in);
        frontEnd.ShowErrorBox(Format(kCompressFailed, destination, platform::ErrorText(error)));
        return false;
    }
    cz::WriteRequest request;
    request.input = in;
    request.size = static_cast<uint64_t>(std::max<int64_t>(0, platform::FileSizeOf(in)));
    request.threads = CompressThreads();
    request.stopRequested = [&] { return StopAsked(frontEnd); };
    DescriptorSink sink(out);
    const cz::WriteResult w = cz::CompressTo(kind, request, sink);
    // A read failure carries its own error; for others errno is taken here, before CloseFile can
    // change it.
    const int error = w.status == cz::WriteStatus::ReadFailed ? w.error : errno;
    platform::CloseFile(in);
    if (w.status == cz::WriteStatus::Stopped) {
        out.Discard();
        return false;
    }
    // Commit is tried only after complete compression. If it is Commit that fails, errno is read
    // afresh, since the value saved above predates it; EIO stands in when no reason is known.
    if (w.status != cz::WriteStatus::Done || !out.Commit()) {
        const int failed = w.status == cz::WriteStatus::Done ? errno : error;
        out.Discard();
        frontEnd.ShowErrorBox(Format(kCompressFailed, destination, platform::ErrorText(failed != 0 ? failed : EIO)));
        return false;
    }
    frontEnd.AddLogLine(Format(kRecompressed, cz::KindName(kind), w.written));
    return true;
}

}  // namespace

bool RunThroughCompression(TRepairFrontEnd& frontEnd, const std::string& source, const std::string& destination,
                           const TSetting& setting, const PlainTarRun& plain) {
    uint64_t size = 0;
    const std::optional<cz::Detection> found = DetectSource(source, size);
    if (!found) return plain(frontEnd, source, destination, DecompressedSpans{});
    const char* kind = cz::KindName(found->kind);
    frontEnd.AddLogLine(Format(kCompressedSource, kind, size));
    if (found->offset > 0) frontEnd.AddLogLine(Format(kJunkBefore, kind, found->offset, found->offset));
    // Declared here so that the copy lasts until the engine is done and is removed on every return
    // below.
    ScratchFile decompressed;
    bool stopped = false;
    DecompressedSpans spans;
    if (!Decompress(frontEnd, source, size, *found, decompressed, stopped, spans)) return false;
    const std::string shownSource = Format(kDecompressedName, source);
    bool repaired = false;
    if (setting.PlainTar) {
        RenamingHost host(frontEnd, decompressed.Path(), shownSource, {}, {});
        repaired = plain(host, decompressed.Path(), destination, spans);
    } else {
        ScratchFile plainOutput;
        RenamingHost host(frontEnd, decompressed.Path(), shownSource, plainOutput.Path(), destination);
        // Recompress runs only if the engine succeeded, so a failed repair never reaches the
        // destination from here.
        repaired = plain(host, decompressed.Path(), plainOutput.Path(), spans) &&
                   Recompress(frontEnd, plainOutput.Path(), destination, found->kind);
    }
    if (!repaired && !found->holdsTar) frontEnd.AddLogLine(Format(kNoTarInside, kind));
    return repaired;
}

}  // namespace qm::mwn
