// Mnemonics that fit the window a caption stands in: the caption's text
// with its "&" moved, so that no two captions seen together share a key.
#pragma once

#include <QString>

namespace qm::gui {

// `caption` without its "&" markers ("&&" stays), with "&" put before the
// first occurrence of `before`; unchanged apart from the removal when
// `before` is not in it.
QString WithMnemonic(const QString& caption, const QString& before);

// The key a caption's "&" marks (lower case), or a null character.
QChar MnemonicOf(const QString& caption);

}  // namespace qm::gui
