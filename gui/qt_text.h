// Conversions between the system's UTF-8 texts and Qt's strings.
#pragma once

#include <QString>
#include <string>

namespace qm::gui {

inline QString ToQ(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline QString ToQ(const char* text) { return QString::fromUtf8(text); }
inline std::string FromQ(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace qm::gui
