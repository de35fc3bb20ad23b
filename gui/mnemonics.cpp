/*
 * Moves or reads the "&" that marks a caption's shortcut key, taking "&&" as a literal ampersand
 * throughout.
 */
#include "gui/mnemonics.h"

namespace qm::gui {

namespace {
QString WithoutMarkers(const QString& caption) {
    QString plain;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        // An "&" at the very end marks nothing and is kept.
        if (caption[i] == '&' && i + 1 < caption.size()) {
            ++i;  // "&&" is a literal "&"; "&x" is x
            if (caption[i] == '&')
                plain += "&&";
            else
                plain += caption[i];
            continue;
        }
        plain += caption[i];
    }
    return plain;
}
}  // namespace

// The search is case-sensitive and runs after the old marker is gone: "N&o to All" with "A"
// becomes "No to &All".
QString WithMnemonic(const QString& caption, const QString& before) {
    QString plain = WithoutMarkers(caption);
    const qsizetype at = plain.indexOf(before);
    if (at >= 0) plain.insert(at, '&');
    return plain;
}

QChar MnemonicOf(const QString& caption) {
    for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != '&') continue;
        if (caption[i + 1] == '&') {
            ++i;
            continue;
        }
        return caption[i + 1].toLower();
    }
    return {};
}

}  // namespace qm::gui
