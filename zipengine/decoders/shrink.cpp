// Method 1, Shrunk: LZW with 9- to 13-bit codes and partial clearing.
//
// Codes 0..255 are the bytes themselves, 256 is a control code, and 257..8191
// name strings built while decoding. After 256 comes a subcode in the
// current code width: 1 widens codes by one bit (never past 13), 2 frees
// every string that is not the prefix of another ("partial clearing").
// Memory: the 8192-entry dictionary, a string buffer of the same size and
// the output window. No back-references reach into the output, so there is
// nothing before its start to stand in for.
//
// Ends when the compressed size's bytes have been used: fewer bits remain
// than a code needs (Done). A source that ends before the compressed size is
// NeedMoreInput; an unknown code or subcode, or widening past 13 bits, is
// BadData. The declared uncompressed size plays no part: whatever the codes
// say is produced, and the caller's size and CRC checks judge it.
#include <memory>

#include "zipengine/decoders/bit_reader.h"
#include "zipengine/decoders/methods.h"
#include "zipengine/decoders/out_window.h"

namespace qm::zip::detail {

namespace {

constexpr unsigned kMinBits = 9;   // code width at the start
constexpr unsigned kMaxBits = 13;  // widest code
constexpr unsigned kCodes = 1u << kMaxBits;
constexpr unsigned kControl = 256;      // escape to a subcode
constexpr unsigned kFirstString = 257;  // first code that names a built string

// The dictionary, as a tree: each built string is its parent's string plus
// one byte.
struct ShrinkState {
    uint16_t parent[kCodes];  // code of the string minus its last byte
    uint8_t suffix[kCodes];   // last byte of the string
    bool used[kCodes];        // slot holds a string (always true for 0..255)
    bool isParent[kCodes];    // scratch for partial clearing
    uint8_t text[kCodes];     // one string being written out, built from its end
};

// Format notes: partial clearing frees the leaves of the tree, the strings
// no other string extends. Strings that stay keep their codes, so free slots
// are scattered afterwards, and new strings take the lowest free slot.
void PartialClear(ShrinkState& s) {
    for (unsigned c = 0; c < kCodes; ++c) s.isParent[c] = false;
    for (unsigned c = kFirstString; c < kCodes; ++c)
        if (s.used[c]) s.isParent[s.parent[c]] = true;
    for (unsigned c = kFirstString; c < kCodes; ++c)
        if (s.used[c] && !s.isParent[c]) s.used[c] = false;
}

}  // namespace

DecodeResult DecodeShrunk(const DecodeParams& params, ByteSource& src, ByteSink& sink) {
    BitReader in(src, params.compressedSize);
    OutWindow out(sink);
    auto s = std::make_unique<ShrinkState>();
    for (unsigned c = 0; c < kCodes; ++c) {
        s->parent[c] = 0;
        s->suffix[c] = static_cast<uint8_t>(c);
        s->used[c] = c < kControl;
    }

    auto finish = [&](DecodeStatus status) { return FinishDecode(status, in, out); };
    auto inputEnd = [&] { return finish(InputEndStatus(in)); };

    unsigned bits = kMinBits;          // current code width
    unsigned nextFree = kFirstString;  // no free slot below this one
    unsigned prev = 0;                 // previous string's code, once started
    bool started = false;              // a string has been written

    // Format notes: each code's string, extended by the first byte of the
    // string after it, becomes a new string. The decoder can add it only on
    // reading that next code, and then puts it in the lowest free slot as
    // it is at that moment, that is after any partial clear that came in
    // between (that is where the encoder's numbering continues). The new
    // code may be the very one just read, when the encoder used a string
    // right after adding it: its last byte is then its own first byte.
    for (;;) {
        uint32_t code;
        if (!in.Read(bits, code)) return inputEnd();
        if (code == kControl) {
            uint32_t sub;
            if (!in.Read(bits, sub)) return inputEnd();
            if (sub == 1) {
                if (bits == kMaxBits) return finish(DecodeStatus::BadData);
                ++bits;
            } else if (sub == 2) {
                PartialClear(*s);
                nextFree = kFirstString;
            } else {
                return finish(DecodeStatus::BadData);
            }
            continue;
        }

        while (nextFree < kCodes && s->used[nextFree]) ++nextFree;
        const unsigned slot = nextFree;  // where this step's new string goes; kCodes: full
        const bool adding = started && slot < kCodes;
        if (!s->used[code]) {
            if (!adding || code != slot) return finish(DecodeStatus::BadData);
            // The string "prev + its own first byte": its first byte is prev's.
            unsigned root = prev;
            for (unsigned depth = 0; root >= kFirstString; ++depth) {
                if (depth == kCodes) return finish(DecodeStatus::BadData);
                root = s->parent[root];
            }
            s->used[slot] = true;
            s->parent[slot] = static_cast<uint16_t>(prev);
            s->suffix[slot] = static_cast<uint8_t>(root);
        }

        // Write the string out from its end into text[], then emit it.
        const unsigned end = kCodes;  // text[start, end) is the string
        unsigned start = end;
        unsigned node = code;
        while (node >= kFirstString) {
            // A chain longer than the dictionary loops: a freed parent's slot
            // was taken by its own descendant.
            if (start == 1) return finish(DecodeStatus::BadData);
            s->text[--start] = s->suffix[node];
            node = s->parent[node];
        }
        s->text[--start] = static_cast<uint8_t>(node);
        if (adding && code != slot) {
            s->used[slot] = true;
            s->parent[slot] = static_cast<uint16_t>(prev);
            s->suffix[slot] = s->text[start];
        }
        for (unsigned i = start; i < end; ++i) {
            if (!out.Put(s->text[i])) return finish(DecodeStatus::WriteFailed);
        }
        prev = code;
        started = true;
    }
}

}  // namespace qm::zip::detail
